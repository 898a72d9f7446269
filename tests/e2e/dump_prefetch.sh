#!/usr/bin/env bash
# corvidac-dump prefetch: a plain file, a compressed one (our decoder on every build), one
# cut short, and bytes that are no Prefetch file.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2

E2E_DIR=$(cd "$(dirname "$0")" && pwd)
$PY - "$E2E_DIR" "$E2E_TMP" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from make_prefetch_fixture import scca, mam
image = scca(30, "JAVAW.EXE", [1_700_000_000, 1_700_000_500], ["\\VOLUME{1}\\MC\\A.JAR", "\\VOLUME{1}\\B.DLL"], run_count=9)
open(sys.argv[2] + "/plain.pf", "wb").write(image)
open(sys.argv[2] + "/packed.pf", "wb").write(mam(image))
open(sys.argv[2] + "/cut.pf", "wb").write(mam(image)[:300])
open(sys.argv[2] + "/junk.pf", "wb").write(b"not a prefetch file" * 20)
PY
expected='{
  "exe_name": "JAVAW.EXE",
  "version": 30,
  "run_count": 9,
  "last_runs": [
    1700000500,
    1700000000
  ],
  "files": [
    "\\VOLUME{1}\\MC\\A.JAR",
    "\\VOLUME{1}\\B.DLL"
  ]
}'
out=$(run_program "$binary" prefetch "$(host_path "$E2E_TMP/plain.pf")") || fail "plain file: exit $?"
[ "$out" = "$expected" ] || fail "plain file printed: $out"

status=0
out=$(run_program "$binary" prefetch "$(host_path "$E2E_TMP/packed.pf")" 2>"$E2E_TMP/err") || status=$?
[ "$status" -eq 0 ] && [ "$out" = "$expected" ] || fail "compressed file: exit $status, $out $(cat "$E2E_TMP/err")"

status=0
run_program "$binary" prefetch "$(host_path "$E2E_TMP/cut.pf")" >/dev/null 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] && [ "$(cat "$E2E_TMP/err")" = "Xpress Huffman: dane urwane przed koncem" ] \
  || fail "cut file: exit $status, stderr $(cat "$E2E_TMP/err")"

status=0
run_program "$binary" prefetch "$(host_path "$E2E_TMP/junk.pf")" >/dev/null 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] && [ "$(cat "$E2E_TMP/err")" = "brak sygnatury SCCA" ] \
  || fail "junk: exit $status, stderr $(cat "$E2E_TMP/err")"
echo "ok"
