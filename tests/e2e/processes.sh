#!/usr/bin/env bash
# The process step for real: a stand-in game (javaw.exe under Wine, java natively) with a
# -javaagent and --gameDir on its command line and cheat texts in its memory, plus copies
# running as Wurst-Client.exe and ccleaner.exe; under Wine the game also loads a library
# from its temporary folder. A whole console run must report exactly what these give.
# Usage: processes.sh MODE SCANNER STAND_IN [LIBRARY]
source "$(dirname "$0")/lib.sh" "$1"
scanner=$2
stand_in=$3
library=${4:-}

game=$E2E_TMP/game
mkdir -p "$game/tools"
if [ "$E2E_MODE" = wine ]; then
  java_name=javaw.exe
  agent='C:\tools\evil-agent.jar'
  # The library goes where the game's temporary folder is.
  temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
  [ -d "$temp_dir" ] || fail "no temporary folder in the prefix: $temp_dir"
  cp "$library" "$temp_dir/corvid-test-inject.dll"
else
  java_name=java
  agent=$game/tools/evil-agent.jar
fi
cp "$stand_in" "$game/$java_name"
cp "$stand_in" "$game/Wurst-Client.exe"
cp "$stand_in" "$game/ccleaner.exe"

pids=()
stop_helpers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_helpers
  if [ -n "${temp_dir:-}" ]; then rm -f "$temp_dir/corvid-test-inject.dll"; fi
  rm -rf "$E2E_TMP"
}
trap cleanup EXIT

start_helper() {  # start_helper NAME ARGS...
  local name=$1
  shift
  if [ "$E2E_MODE" = wine ]; then
    wine "$game/$name" "$@" >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" </dev/null &
  else
    "$game/$name" "$@" >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" </dev/null &
  fi
  pids+=($!)
}
start_helper "$java_name" "-javaagent:$agent=x" --gameDir "$(host_path "$game")"
start_helper Wurst-Client.exe
start_helper ccleaner.exe
for name in "$java_name" Wurst-Client.exe ccleaner.exe; do
  for _ in $(seq 1 300); do
    grep -q ready "$E2E_TMP/$name.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q ready "$E2E_TMP/$name.out" || fail "$name did not start: $(cat "$E2E_TMP/$name.err")"
done

report=$E2E_TMP/raport.json
started_ns=$(date +%s%N)
status=0
run_with_home "$E2E_TMP/home" "$scanner" --cli --offline --no-pause --json "$(host_path "$report")" \
  >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null || status=$?
echo "$E2E_MODE run with a game running: $(( ($(date +%s%N) - started_ns) / 1000000 )) ms"
stop_helpers
expect_clean_exit

$PY "$(dirname "$0")/check_processes.py" "$E2E_MODE" "$report" "$(host_path "$game")"
echo "ok"
