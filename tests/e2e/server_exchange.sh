#!/usr/bin/env bash
# A console run with a PIN against a stand-in game server: the signature download, then
# the report upload, with the right headers and a body that is the report summarised on
# the console. With a server that answers 404 the scan falls back and still completes.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2
here=$(cd "$(dirname "$0")" && pwd)

start_server() {
  local mode=$1
  rm -f "$E2E_TMP/port" "$E2E_TMP/requests.jsonl"
  SIGNATURES_FILE=$E2E_TMP/signatures.json $PY "$here/fake_game_server.py" "$E2E_TMP/port" "$E2E_TMP/requests.jsonl" "$mode" &
  server_pid=$!
  for _ in $(seq 1 100); do [ -s "$E2E_TMP/port" ] && break; sleep 0.05; done
  [ -s "$E2E_TMP/port" ] || fail "the stand-in server did not start"
  port=$(cat "$E2E_TMP/port")
}
stop_server() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
trap 'stop_server; rm -rf "$E2E_TMP"' EXIT

# The server's copy: version 3 with one client of its own.
cat >"$E2E_TMP/signatures.json" <<'JSON'
{"version": 3, "clients": [{"name": "Serwerowy klient", "severity": "critical", "names": ["serwerowy"]}]}
JSON

start_server ok
status=0
run_program "$binary" --cli --no-pause 123456 --server "http://127.0.0.1:$port" >"$E2E_TMP/stdout" 2>/dev/null </dev/null || status=$?
stop_server
[ "$status" -eq 0 ] || fail "exit status $status"
$PY - "$E2E_TMP/stdout" "$E2E_TMP/requests.jsonl" "$port" <<'PY'
import json, sys
out = open(sys.argv[1], encoding="utf-8").read()
requests = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8")]
port = sys.argv[3]
def fail(message):
    sys.exit(f"FAIL: {message}\n--- output ---\n{out}\n--- requests ---\n{requests}")
if "Podaj 6-cyfrowy PIN" in out:
    fail("prompted although the PIN was given")
if "  (Sygnatury z serwera: wersja 3)\n" not in out:
    fail("no status line for the server's signatures")
if "Wysylanie raportu na serwer... \x1b[32mgotowe\x1b[0m. Raport zapisany pod PIN-em.\n" not in out:
    fail("no success line with the server's message")
if [(r["method"], r["path"]) for r in requests] != [("GET", "/api/ac/signatures"), ("POST", "/api/ac/report?pin=123456")]:
    fail("requests were not GET then POST")
for r in requests:
    if r["user_agent"] != "CorvidAC/1.0.0":
        fail(f"user agent {r['user_agent']}")
post = requests[1]
if post["content_type"] != "application/json":
    fail(f"content type {post['content_type']}")
body = post["body"]
report = json.loads(body)
if list(report) != ["scanner_version", "started", "duration_ms", "machine", "verdict", "score", "findings", "stats", "errors"]:
    fail(f"report keys {list(report)}")
# A machine started less than 30 minutes ago adds the event log step's restart finding;
# under Wine, its own EventLog service reads as restarted after the boot, or as stopped
# before the prefix has started it (50 more either way).
label = {"clean": "32mCZYSTO", "suspicious": "33mPODEJRZANE"}.get(report["verdict"], "?")
wine_event_log = any(f["title"] in ("Usluga EventLog uruchomiona ponownie", "Usluga EventLog zatrzymana")
                     for f in report["findings"])
if report["score"] - (50 if wine_event_log else 0) not in (0, 5, 20) or f"Wynik: \x1b[1;{label}\x1b[0m (punkty: {report['score']})" not in out:
    fail("the uploaded report is not the one the console summarised")
if json.dumps(report, separators=(",", ":"), ensure_ascii=False) != body:
    fail("the body is not exactly the compact report")
PY

start_server missing
status=0
run_program "$binary" --cli --no-pause 123456 --server "http://127.0.0.1:$port" >"$E2E_TMP/stdout" 2>/dev/null </dev/null || status=$?
stop_server
[ "$status" -eq 0 ] || fail "exit status $status with a missing server copy"
grep -qF "  (Sygnatury z serwera niedostepne (http://127.0.0.1:$port/api/ac/signatures: status code 404) - uzywam wbudowanych)" "$E2E_TMP/stdout" \
  || fail "no fallback line: $(cat "$E2E_TMP/stdout")"
grep -q "Wynik: " "$E2E_TMP/stdout" || fail "the scan did not complete"
grep -qF "blad"$'\x1b'"[0m: http://127.0.0.1:$port/api/ac/report?pin=123456: status code 404" "$E2E_TMP/stdout" \
  || fail "no upload failure line: $(cat "$E2E_TMP/stdout")"
# TLS is always verified: a self-signed certificate for localhost is refused.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
  -keyout "$E2E_TMP/key.pem" -out "$E2E_TMP/cert.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
export CERT_FILE=$E2E_TMP/cert.pem KEY_FILE=$E2E_TMP/key.pem
start_server tls
status=0
run_program "$binary" --cli --no-pause --server "https://localhost:$port" >"$E2E_TMP/stdout" 2>/dev/null </dev/null || status=$?
stop_server
[ "$status" -eq 0 ] || fail "exit status $status against TLS"
grep -qF "  (Sygnatury z serwera niedostepne (https://localhost:$port/api/ac/signatures: Connection Failed" "$E2E_TMP/stdout" \
  || fail "self-signed certificate not refused: $(cat "$E2E_TMP/stdout")"
[ ! -s "$E2E_TMP/requests.jsonl" ] || fail "a request got through TLS"
echo "ok"
