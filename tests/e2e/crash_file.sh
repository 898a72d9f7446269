#!/usr/bin/env bash
# Under Wine: a fault, an uncaught exception and a fatal error each leave
# corvidac-blad.txt in the temporary folder, with a description and a stack trace.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2

temp_windows=$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
temp_unix=$(winepath -u "$temp_windows" 2>/dev/null)
[ -d "$temp_unix" ] || fail "temporary folder $temp_windows not found"
error_file=$temp_unix/corvidac-blad.txt

check() {
  local how=$1 first_line=$2
  rm -f "$error_file"
  local status=0
  run_program "$binary" "$how" >/dev/null 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "$how: exit status 0"
  [ -f "$error_file" ] || fail "$how: no error file"
  head -n 1 "$error_file" | grep -q -- "$first_line" || fail "$how: first line $(head -n 1 "$error_file")"
  grep -q '^  #0 0x[0-9a-f]* ' "$error_file" || fail "$how: no stack frames"
}
check segv '^Nieobsluzony wyjatek 0xC0000005 pod adresem '
check throw '^Nieobsluzony wyjatek C++: celowy blad testowy$'
check fatal '^celowy blad krytyczny$'
echo "ok"
