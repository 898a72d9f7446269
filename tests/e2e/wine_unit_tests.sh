#!/usr/bin/env bash
# The unit tests, built for Windows, run under Wine: the same rules on the product's
# own toolchain, C library and Windows file system calls.
source "$(dirname "$0")/lib.sh" wine
run_program "$1" --gtest_brief=1 </dev/null
