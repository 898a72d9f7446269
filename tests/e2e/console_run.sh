#!/usr/bin/env bash
# A whole console run on an empty home: banner, eight step lines in order, the result
# line, exit status 0, and a report file with the exact layout.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2

# Natively the fixture home stands in for the user's folders. Wine sets USERPROFILE,
# APPDATA and LOCALAPPDATA itself from the prefix, whose user folders are as empty.
report=$E2E_TMP/raport.json

started_ns=$(date +%s%N)
status=0
run_with_home "$E2E_TMP/home" "$binary" --cli --offline --no-pause --json "$(host_path "$report")" \
  >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null || status=$?
elapsed_ms=$(( ($(date +%s%N) - started_ns) / 1000000 ))
echo "$E2E_MODE console run: ${elapsed_ms} ms"
expect_clean_exit

$PY "$(dirname "$0")/check_console_run.py" "$E2E_TMP/stdout" "$report" "$(host_path "$report")" "$E2E_MODE"

# Bad input: --json naming a folder, then a missing directory; the run goes on.
for target in "$E2E_TMP" "$E2E_TMP/brak/raport.json"; do
  status=0
  run_program "$binary" --offline --no-pause --json "$(host_path "$target")" >"$E2E_TMP/stdout2" 2>/dev/null </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status with --json $target"
  grep -q "^  Nie udalo sie zapisac raportu: .* (os error [0-9]*)$" "$E2E_TMP/stdout2" \
    || fail "no not-saved line for $target: $(cat "$E2E_TMP/stdout2")"
  grep -q "Wynik: " "$E2E_TMP/stdout2" || fail "the run did not finish for $target"
done
# Any argument list: thousands of arguments, an empty one, bytes that are not UTF-8.
mapfile -t many < <(seq 1 3000)
status=0
run_program "$binary" --offline --no-pause "" "${many[@]}" $'\xff\xfe' "ż" >"$E2E_TMP/stdout3" 2>/dev/null </dev/null || status=$?
[ "$status" -eq 0 ] || fail "exit status $status with many arguments"
grep -q "Wynik: " "$E2E_TMP/stdout3" || fail "the run did not finish with many arguments"
echo "ok"
