#!/usr/bin/env bash
# What Windows reads from the two exes before running them: the version strings of
# Properties -> Details, the embedded manifest and the icon Explorer shows, read through
# the Windows calls themselves under Wine; and the icon file's sizes.
# Usage: exe_resources.sh wine PROBE.exe CorvidAC.exe corvidac-dump.exe corvidac.ico
source "$(dirname "$0")/lib.sh" "$1"
probe=$2 product=$3 dump=$4 ico=$5
here=$(cd "$(dirname "$0")" && pwd)

for exe in "$product" "$dump"; do
  status=0
  run_program "$probe" "$(host_path "$exe")" >"$E2E_TMP/$(basename "$exe").json" 2>"$E2E_TMP/stderr" || status=$?
  expect_clean_exit
done
$PY "$here/check_exe_resources.py" "$E2E_ROOT/CMakeLists.txt" "$E2E_TMP/$(basename "$product").json" \
  "$E2E_TMP/$(basename "$dump").json" "$ico"
echo "ok"
