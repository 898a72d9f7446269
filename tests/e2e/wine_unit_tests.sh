#!/usr/bin/env bash
# The unit tests, built for Windows, run under Wine: the same rules on the product's
# own toolchain, C library and Windows file system calls.
source "$(dirname "$0")/lib.sh" wine
# The whole suite in one Wine process takes minutes on a busy machine.
RUN_LIMIT_S=900 run_program "$1" --gtest_brief=1 </dev/null
