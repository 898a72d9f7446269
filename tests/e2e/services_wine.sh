#!/usr/bin/env bash
# The services step for real under Wine: stand-ins for SysMain (disabled) and PcaSvc (on
# demand, never started) are created with Wine's `sc create`, a whole console run must report
# exactly their two findings, and the services are deleted afterwards. Wine's logs cannot
# be read, which the run must say with the exact texts.
# Usage: services_wine.sh wine SCANNER
source "$(dirname "$0")/lib.sh" "$1"
scanner=$2
[ "$E2E_MODE" = wine ] || fail "only meaningful under Wine"

for name in SysMain PcaSvc; do
  ! wine sc query "$name" >/dev/null 2>&1 || fail "service $name exists already; the test needs its own"
done
cleanup() {
  wine sc delete SysMain >/dev/null 2>&1 || true
  wine sc delete PcaSvc >/dev/null 2>&1 || true
  rm -rf "$E2E_TMP"
}
trap cleanup EXIT
stand_in='C:\windows\system32\svchost.exe -k corvid-e2e'
# Wine 8's sc has no `config` ("command not supported"): the start type is set at creation.
# A wineserver that has just started may not have its service manager up yet: a few tries.
create_service() {
  local name=$1 start=$2 try
  for try in 1 2 3 4 5; do
    wine sc create "$name" binPath= "$stand_in" start= "$start" >"$E2E_TMP/sc.log" 2>&1 && return 0
    wine sc query "$name" >/dev/null 2>&1 && return 0
    sleep 1
  done
  fail "sc create $name: $(tail -3 "$E2E_TMP/sc.log")"
}
mkdir -p "$E2E_TMP"
create_service SysMain disabled
create_service PcaSvc demand

report=$E2E_TMP/raport.json
status=0
run_with_home "$E2E_TMP/home" "$scanner" --cli --offline --no-pause --json "$(host_path "$report")" \
  >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null || status=$?
expect_clean_exit

PYTHONPATH=$(dirname "$0") $PY - "$report" <<'PY' || fail "services report"
import json, sys
import event_log_step
report = json.load(open(sys.argv[1], encoding="utf-8"))
own = [f for f in report["findings"] if event_log_step.services_step_finding(f)]
# Wine's own EventLog service started with the prefix: checked apart.
own = event_log_step.check_wine_event_log_service(own, report, "wine")
# The Prefetch step reads SysMain's Start value from the registry, which `sc create` wrote.
prefetch = [f["title"] for f in report["findings"] if f["category"] == "prefetch"]
if prefetch != ["Usluga SysMain wylaczona"]:
    sys.exit(f"prefetch findings {prefetch}")
expected = [
    {"severity": "medium", "category": "system", "title": "Usluga SysMain wylaczona",
     "detail": "Usluga SysMain ma typ uruchamiania \"wylaczona\". Bez niej Windows nie tworzy plikow Prefetch.",
     "evidence": "SysMain: stan 1, start 4"},
    {"severity": "medium", "category": "system", "title": "Usluga PcaSvc zatrzymana",
     "detail": "Usluga PcaSvc nie dziala. Bez niej Asystent zgodnosci programow nie zapisuje uruchamianych programow.",
     "evidence": "PcaSvc: stan 1, start 3"},
]
if own != expected:
    sys.exit(f"service findings {own}")
if report["stats"].get("services") != 5:
    sys.exit(f"services statistic {report['stats']}")
reason = "zapytanie nie powiodlo sie, system nie podal przyczyny"
errors = [e for e in report["errors"] if e.startswith("Usługi i sesja: ")]
if errors != [f"Usługi i sesja: dziennik {c}: {c}: {reason}" for c in ("System", "Security", "Application")]:
    sys.exit(f"services errors {errors}")
print("services ok")
PY
echo "ok"
