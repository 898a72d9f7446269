#!/usr/bin/env bash
# corvidac-dump tamperxml: the tamper-event rules over a file of rendered events (the
# channel read from each event), cut at the boot given; and `services` where no service
# manager answers.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2

$PY - "$E2E_TMP/events.xml" <<'PY'
import sys
def event(id, time, channel, data, provider="Service Control Manager"):
    return (f"<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='{provider}'/>"
            f"<EventID>{id}</EventID><TimeCreated SystemTime='{time}'/><Channel>{channel}</Channel></System>{data}</Event>\n")
def stop(text):
    return "<EventData><Data Name='param1'>x</Data><Binary>" + (text + "\0").encode("utf-16-le").hex().upper() + "</Binary></EventData>"
text = ("<Events>"
        + event(7036, "2024-03-07T18:05:11.5Z", "System", stop("EventLog/1"))    # a second before the boot
        + event(7036, "2024-03-07T18:05:12.5Z", "System", stop("EventLog/1"))    # at the boot
        + event(7036, "2024-03-07T19:00:00Z", "System", stop("SysMain/4"))
        + event(7040, "2024-03-07T19:00:00Z", "System", "<EventData><Data Name='param4'>PcaSvc</Data></EventData>")
        + event(1100, "2024-03-07T19:30:00Z", "Security", "<UserData/>", "Microsoft-Windows-Eventlog")
        + event(3079, "2024-03-07T19:40:00Z", "Application", "<EventData/>", "Ntfs")
        + "</Events>")
open(sys.argv[1], "w", encoding="utf-8").write(text)
PY
expected='{"severity":"high","title":"Usluga EventLog zatrzymana po starcie systemu","time":1709834712,"evidence":"System 7036 EventLog/1"}
{"severity":"medium","title":"Zmieniono typ uruchamiania uslugi PcaSvc","time":1709838000,"evidence":"System 7040 PcaSvc"}
{"severity":"high","title":"Usluga dziennika zdarzen zamknieta","time":1709839800,"evidence":"Security 1100"}
{"severity":"high","title":"Dziennik zmian NTFS usuniety","time":1709840400,"evidence":"Application 3079"}'
run_program "$binary" tamperxml "$(host_path "$E2E_TMP/events.xml")" 1709834712 >"$E2E_TMP/out" 2>"$E2E_TMP/err" \
  || fail "tamperxml failed: $(cat "$E2E_TMP/err")"
[ "$(tr -d '\r' <"$E2E_TMP/out")" = "$expected" ] || fail "tamperxml printed: $(cat "$E2E_TMP/out")"
status=0
run_program "$binary" tamperxml "$(host_path "$E2E_TMP/events.xml")" 12x >/dev/null 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] && grep -q "^START to liczba sekund Unix: 12x" "$E2E_TMP/err" || fail "bad START: $status $(cat "$E2E_TMP/err")"
if [ "$E2E_MODE" = linux ]; then
  status=0
  run_program "$binary" services >/dev/null 2>"$E2E_TMP/err" || status=$?
  [ "$status" -eq 1 ] && [ "$(cat "$E2E_TMP/err")" = "menedzer uslug Windows niedostepny na tym systemie" ] \
    || fail "services natively: $status $(cat "$E2E_TMP/err")"
else
  run_program "$binary" services >"$E2E_TMP/out" 2>"$E2E_TMP/err" || fail "services: $(cat "$E2E_TMP/err")"
  grep -q '"name": "EventLog"' "$E2E_TMP/out" || fail "services printed: $(cat "$E2E_TMP/out")"
fi
echo "ok"
