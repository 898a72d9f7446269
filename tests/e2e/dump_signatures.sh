#!/usr/bin/env bash
# corvidac-dump signatures: the built-in database prints as JSON; a broken one gives
# the exact error text on stderr and exit status 1.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2

run_program "$binary" signatures "$(host_path "$E2E_ROOT/signatures/builtin.json")" >"$E2E_TMP/out" 2>"$E2E_TMP/err" \
  || fail "dump of builtin.json failed: $(cat "$E2E_TMP/err")"
$PY - "$E2E_TMP/out" <<'PY'
import json, sys
db = json.load(open(sys.argv[1], encoding="utf-8"))
assert list(db) == ["version", "clients", "suspicious_words", "allow_names", "cleaners"], list(db)
assert db["version"] == 2 and len(db["clients"]) == 26, db["version"]
assert list(db["clients"][0]) == ["name", "severity", "packages", "names", "strings", "mod_ids", "sha256"]
assert db["clients"][0]["name"] == "Wurst Client" and db["clients"][25]["severity"] == "high"
assert (len(db["suspicious_words"]), len(db["allow_names"]), len(db["cleaners"])) == (26, 19, 16)
PY

printf '{"version": 2, "clients": [{"name": "x", "severity": "Critical"}]}' >"$E2E_TMP/bad.json"
status=0
run_program "$binary" signatures "$(host_path "$E2E_TMP/bad.json")" >"$E2E_TMP/out" 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] || fail "broken database: exit status $status"
expected='unknown variant `Critical`, expected one of `info`, `low`, `medium`, `high`, `critical` at line 1 column 63'
[ "$(cat "$E2E_TMP/err")" = "$expected" ] || fail "stderr was: $(cat "$E2E_TMP/err")"
[ ! -s "$E2E_TMP/out" ] || fail "stdout not empty on failure"
echo "ok"
