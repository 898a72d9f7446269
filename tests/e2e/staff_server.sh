#!/usr/bin/env bash
# corvidac-server as staff and scripts use it, on one store (sqlite or postgresql):
# exit codes of the command line, hostile clients, 200 concurrent uploads, a graceful
# stop with an upload in flight, and a log without PINs or tokens.
source "$(dirname "$0")/lib.sh" linux
store=$1
server=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staff_server_lib.sh"
open_database "$store"

# The command line: a clear line on stderr and exit 1 for what it cannot do.
status=0
"$server" pin issue Nick --database "mysql://root:tajne@db/ac" >/dev/null 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] || fail "a bad database URL exited $status"
[ "$(wc -l <"$E2E_TMP/err")" -eq 1 ] && grep -q '^corvidac-server: niepoprawny adres bazy danych' "$E2E_TMP/err" \
  || fail "bad URL message: $(cat "$E2E_TMP/err")"
if grep -q tajne "$E2E_TMP/err"; then fail "the password of a database URL was shown"; fi
staff_token=$("$server" token add panel --scope staff 2>/dev/null) || fail "token add (staff) failed"
pins_token=$("$server" token add discord-bot --scope pins 2>/dev/null) || fail "token add (pins) failed"
echo "haslo-administratora" | "$server" staff add Kuba --role admin >/dev/null || fail "staff add failed"

start_server "$server" --request-timeout 2
status=0
"$server" serve --listen "127.0.0.1:$SERVER_PORT" >/dev/null 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] && grep -q "^corvidac-server: nie mozna nasluchiwac na 127.0.0.1:$SERVER_PORT" "$E2E_TMP/err" \
  || fail "a port in use: status $status, $(cat "$E2E_TMP/err")"

timeout 120 $PY "$here/staff_server_clients.py" "$SERVER_PORT" "$staff_token" "$pins_token" hostile \
  || fail "hostile clients"
timeout 120 $PY "$here/staff_server_clients.py" "$SERVER_PORT" "$staff_token" "$pins_token" load || fail "load"
SERVER_PID=$SERVER_PID timeout 60 $PY "$here/staff_server_clients.py" "$SERVER_PORT" "$staff_token" "$pins_token" stop \
  >"$E2E_TMP/stop.out" || fail "stop with an upload in flight"
last_pin=$(head -n 1 "$E2E_TMP/stop.out")
stop_server

# The report that arrived during the stop is there after a restart.
start_server "$server"
$PY - "$SERVER_PORT" "$staff_token" "$last_pin" <<'PY' || fail "after the restart"
import json, sys, urllib.request
port, token, pin = sys.argv[1:4]
request = urllib.request.Request(f"http://127.0.0.1:{port}/api/staff/reports?player=Ostatni",
                                 headers={"Authorization": f"Bearer {token}"})
rows = json.load(urllib.request.urlopen(request))
if [row["pin"] for row in rows] != [pin]:
    sys.exit(f"FAIL: reports of the last player: {rows}")
PY
stop_server

# HTTPS with the given certificate; a plain request to the TLS port gets no answer but
# leaves the server serving.
if [ "$store" = sqlite ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost -days 2 \
    -keyout "$E2E_TMP/key.pem" -out "$E2E_TMP/cert.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
  status=0
  "$server" serve --listen 127.0.0.1:0 --tls-cert "$E2E_TMP/cert.pem" --tls-key "$E2E_TMP/nie-ma.pem" >/dev/null 2>"$E2E_TMP/err" \
    || status=$?
  [ "$status" -eq 1 ] && grep -q '^corvidac-server: nie mozna wczytac klucza' "$E2E_TMP/err" || fail "a missing key: $(cat "$E2E_TMP/err")"
  start_server "$server" --tls-cert "$E2E_TMP/cert.pem" --tls-key "$E2E_TMP/key.pem"
  grep -q "nasluchuje na https://127.0.0.1:$SERVER_PORT" "$SERVER_LOG" || fail "no https in the start line"
  $PY - "$SERVER_PORT" "$E2E_TMP/cert.pem" "$pins_token" <<'PY' || fail "HTTPS"
import http.client, json, socket, ssl, sys
port, cert, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
context = ssl.create_default_context(cafile=cert)
plain = socket.create_connection(("127.0.0.1", port), timeout=10)
plain.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
try:
    plain.recv(100)
except OSError:
    pass
plain.close()
connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=10)
connection.request("POST", "/api/staff/pins", body=json.dumps({"player": "Szyfrowany"}),
                   headers={"Authorization": f"Bearer {token}"})
answer = connection.getresponse()
issued = json.loads(answer.read())
if answer.status != 201:
    sys.exit(f"FAIL: issuing over HTTPS answered {answer.status}")
connection.request("GET", "/healthz")
answer = connection.getresponse()
if (answer.status, answer.read()) != (200, b"ok"):
    sys.exit("FAIL: a second request on the same TLS connection")
# Under TLS the staff pages' session cookie is Secure.
connection.request("POST", "/login", body="name=Kuba&password=haslo-administratora",
                   headers={"Content-Type": "application/x-www-form-urlencoded"})
answer = connection.getresponse()
answer.read()
cookie = answer.getheader("Set-Cookie") or ""
if answer.status != 303 or "; Secure" not in cookie or "; HttpOnly" not in cookie:
    sys.exit(f"FAIL: logging in over HTTPS answered {answer.status} with the cookie {cookie!r}")
PY
  stop_server
fi

# One line per request, PINs masked, no tokens, passwords or cookies.
cat "$E2E_TMP"/server-*.out >"$E2E_TMP/log"
cat "$E2E_TMP"/server-*.out.err >>"$E2E_TMP/log"
[ "$(grep -c ' POST /api/ac/report?pin=[0-9]\{0,2\}\*\*\*\* 200 ' "$E2E_TMP/log")" -ge 202 ] || fail "request lines missing from the log"
if grep -qE 'pin=[0-9]{3}' "$E2E_TMP/log"; then fail "a PIN shows in the log: $(grep -m1 -E 'pin=[0-9]{3}' "$E2E_TMP/log")"; fi
if grep -qF "$staff_token" "$E2E_TMP/log"; then fail "a token shows in the log"; fi
if grep -q 'haslo-administratora' "$E2E_TMP/log"; then fail "a password shows in the log"; fi
echo "ok"
