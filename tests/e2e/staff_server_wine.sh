#!/usr/bin/env bash
# The product against the real staff server, on SQLite and on PostgreSQL: a PIN issued
# on the command line, the Windows scanner under Wine uploading under it, and the staff
# reading the report the console summarised. On PostgreSQL a signature document of
# version 3 is published first through the API, and the scan says it used it; on SQLite
# nothing is published, so the server hands out the scanner's own built-in database.
source "$(dirname "$0")/lib.sh" wine
scanner=$1
server=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/staff_server_lib.sh"

for store in sqlite postgresql; do
  open_database "$store"
  staff_token=$("$server" token add panel --scope staff 2>/dev/null) || fail "token add failed on $store"
  pin=$("$server" pin issue "Gracz_$store" --ttl 10) || fail "pin issue failed on $store"
  start_server "$server"
  version=2
  if [ "$store" = postgresql ]; then
    version=3
    $PY - "$SERVER_PORT" "$staff_token" <<'PY' || fail "publishing version 3"
import json, sys, urllib.request
port, token = sys.argv[1:3]
document = {"version": 3, "clients": [{"name": "Klient z serwera", "severity": "critical", "names": ["klient-z-serwera"]}]}
request = urllib.request.Request(f"http://127.0.0.1:{port}/api/staff/signatures", method="PUT",
                                 data=json.dumps(document).encode(), headers={"Authorization": f"Bearer {token}"})
answer = json.load(urllib.request.urlopen(request))
if answer != {"version": 3}:
    sys.exit(f"FAIL: publishing answered {answer}")
PY
  fi

  status=0
  run_with_home "$E2E_TMP/home" "$scanner" --cli --no-pause --server "http://127.0.0.1:$SERVER_PORT" "$pin" \
    >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null || status=$?
  expect_clean_exit
  $PY - "$E2E_TMP/stdout" "$SERVER_PORT" "$staff_token" "$pin" "Gracz_$store" "$version" <<'PY' || fail "the run on $store"
import json, re, sys, urllib.request
out_file, port, token, pin, player, version = sys.argv[1:7]
out = open(out_file, encoding="utf-8").read()
def fail(message):
    sys.exit(f"FAIL: {message}\n--- console ---\n{out}")
def get(path):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", headers={"Authorization": f"Bearer {token}"})
    return urllib.request.urlopen(request).read()
if f"  (Sygnatury z serwera: wersja {version})\n" not in out:
    fail(f"the console does not say it uses the server's signatures of version {version}")
if "Wysylanie raportu na serwer... \x1b[32mgotowe\x1b[0m. Raport przyjety. Dziekujemy!\n" not in out:
    fail("no acceptance line")
result = re.search(r"Wynik: \x1b\[1;(\d+)m([A-Z ]+)\x1b\[0m \(punkty: (\d+)\)", out)
if not result:
    fail("no result line")
labels = {"clean": ("32", "CZYSTO"), "suspicious": ("33", "PODEJRZANE"), "cheating": ("31", "WYKRYTO CHEATY")}
rows = json.loads(get("/api/staff/reports"))
if len(rows) != 1 or rows[0]["pin"] != pin or rows[0]["player"] != player:
    fail(f"the report list is {rows}")
row = rows[0]
if labels[row["verdict"]] != result.group(1, 2) or row["score"] != int(result.group(3)):
    fail(f"the list says {row['verdict']} {row['score']}, the console {result.group(2)} {result.group(3)}")
report = json.loads(get(f"/api/staff/reports/{row['id']}"))
if (report["verdict"], report["score"], len(report["findings"])) != (row["verdict"], row["score"], row["findings"]):
    fail("the stored report differs from its list entry")
print(f"{player}: {row['verdict']} {row['score']}, {row['findings']} findings")
PY
  stop_server
  if [ -n "$PG_CLUSTER" ]; then
    bash "$E2E_ROOT/tests/server/postgres_cluster.sh" stop "$PG_CLUSTER"
    PG_CLUSTER=""
  fi
done
echo "ok"
