#!/usr/bin/env bash
# corvidac-dump eventxml: rendered events in a file, as UTF-8 and as UTF-16 with its byte
# order mark, damaged ones included; one JSON line per <Event> element, in order.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2

$PY - "$E2E_TMP/events.xml" "$E2E_TMP/events16.xml" <<'PY'
import sys
system = ("<System><Provider Name='Microsoft-Windows-{provider}'/><EventID{q}>{id}</EventID><Level>4</Level>"
          "<TimeCreated SystemTime={time}/><EventRecordID>7</EventRecordID><Channel>System</Channel></System>")
def event(id, time, data, provider="Eventlog", q=""):
    return ("<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'>"
            + system.format(provider=provider, q=q, id=id, time=time) + data + "</Event>\n")
clock = ("<EventData><Data Name='NewTime'>2024-03-07T19:35:12.5000000Z</Data>"
         "<Data Name='OldTime'>2024-03-07T18:05:12.5000000Z</Data></EventData>")
text = ("<Events>"
        + event("104", "'2024-03-07T18:05:12.1234567Z'", "<EventData><Data Name='Channel'>Security</Data></EventData>",
                q=" Qualifiers='16384'")
        + event("1", "\"2024-03-07T18:05:12.1234567Z\"", clock, provider="Kernel-General")
        + event("1", "'2024-03-07T18:05:12Z'", clock, provider="Kernel-Power")
        + event("12a", "'2024-03-07T18:05:12Z'", "")
        + event("6005", "'2024-13-07T18:05:12Z'", "<EventData><Data>zażółć</Data></EventData>")
        + "<EventData><Event>\n<EventID>1102</EventID></Event><Event ")
open(sys.argv[1], "w", encoding="utf-8").write(text)
open(sys.argv[2], "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
expected='{"id":104,"time":1709834712,"data":"Security","new_time":null,"old_time":null}
{"id":1,"time":1709834712,"data":"2024-03-07T19:35:12.5000000Z","new_time":1709840112,"old_time":1709834712}
{"id":1,"time":1709834712,"data":"2024-03-07T19:35:12.5000000Z","new_time":null,"old_time":null}
{"id":null}
{"id":6005,"time":null,"data":"zażółć","new_time":null,"old_time":null}
{"id":1102,"time":null,"data":"","new_time":null,"old_time":null}'
for file in events.xml events16.xml; do
  run_program "$binary" eventxml "$(host_path "$E2E_TMP/$file")" >"$E2E_TMP/out" 2>"$E2E_TMP/err" \
    || fail "eventxml $file failed: $(cat "$E2E_TMP/err")"
  [ "$(tr -d '\r' <"$E2E_TMP/out")" = "$expected" ] || fail "eventxml $file printed: $(cat "$E2E_TMP/out")"
done
status=0
run_program "$binary" eventxml "$(host_path "$E2E_TMP/brak.xml")" >/dev/null 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] || fail "missing file: exit status $status"
grep -q "^nie mozna odczytac pliku: " "$E2E_TMP/err" || fail "missing file: $(cat "$E2E_TMP/err")"
echo "ok"
