#!/usr/bin/env bash
# The window under Xvfb: the screenshot hook writes the three screens, the autostart hook
# starts the scan, and the shots show the header, the progress bar, the verdict and the
# upload line at their places.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2
here=$(cd "$(dirname "$0")" && pwd)

start_server() {
  local mode=$1 delay=$2
  rm -f "$E2E_TMP/port" "$E2E_TMP/requests.jsonl"
  touch "$E2E_TMP/requests.jsonl"
  ANSWER_DELAY_S=$delay SIGNATURES_FILE=$E2E_ROOT/signatures/builtin.json \
    $PY "$here/fake_game_server.py" "$E2E_TMP/port" "$E2E_TMP/requests.jsonl" "$mode" &
  server_pid=$!
  for _ in $(seq 1 100); do [ -s "$E2E_TMP/port" ] && break; sleep 0.05; done
  [ -s "$E2E_TMP/port" ] || fail "the stand-in server did not start"
  port=$(cat "$E2E_TMP/port")
}
stop_server() { [ -n "${server_pid:-}" ] || return 0; kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
trap 'stop_server; rm -rf "$E2E_TMP"' EXIT

# A wineserver started without a display would keep this session from drawing.
if [ "$E2E_MODE" = wine ]; then wineserver -k >/dev/null 2>&1 || true; fi

# window NAME "SHOTS" GREP_PATTERN AUTOSTART ARGS...: one window in its own X session,
# its shots in $E2E_TMP/NAME.
window() {
  local name=$1 shots=$2 pattern=$3 autostart=$4
  shift 4
  local dir=$E2E_TMP/$name home=$E2E_TMP/home
  mkdir -p "$dir" "$home/AppData/Roaming" "$home/AppData/Local"
  local started_ns shot_dir profile roaming local_data
  started_ns=$(date +%s%N)
  shot_dir=$(host_path "$dir") profile=$(host_path "$home")
  roaming=$(host_path "$home/AppData/Roaming") local_data=$(host_path "$home/AppData/Local")
  # winepath leaves a wineserver behind that knows no display; the window must start its own.
  if [ "$E2E_MODE" = wine ]; then wineserver -k >/dev/null 2>&1 || true; fi
  env CORVIDAC_SHOT="$shot_dir" ${autostart:+CORVIDAC_AUTOSTART=} \
    USERPROFILE="$profile" APPDATA="$roaming" LOCALAPPDATA="$local_data" \
    timeout 180 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$here/window_session.sh" "$E2E_MODE" "$dir" "$shots" "$E2E_TMP/requests.jsonl" "$pattern" "$binary" "$@" \
    || fail "$name: the shots $shots did not all come ($(ls "$dir"))"
  echo "$E2E_MODE window $name: $(( ($(date +%s%N) - started_ns) / 1000000 )) ms"
}

# No autostart: the Start screen at frame 20, and nothing else happens.
start_server missing 0
window start "start" "" "" --server "http://127.0.0.1:$port"
stop_server
[ ! -e "$E2E_TMP/start/skan.bmp" ] && [ ! -e "$E2E_TMP/start/wynik.bmp" ] || fail "a scan ran without being started"

# Autostart against a slow server (8 s) that has no signatures: the scan shows at frame 20,
# the results once; nothing is uploaded without a PIN.
start_server missing 8
window auto "skan wynik" "" 1 --server "http://127.0.0.1:$port"
stop_server
[ ! -e "$E2E_TMP/auto/start.bmp" ] || fail "the Start screen was shown although the scan started at once"
grep -q '"POST"' "$E2E_TMP/requests.jsonl" && fail "a report was uploaded without a PIN"

# A PIN on the command line and a server that takes its time over the upload: the
# results show the sending state; the upload arrives.
start_server ok 3
window upload "wynik" '"POST"' 1 123456 --server "http://127.0.0.1:$port"
stop_server
grep -q '"path": "/api/ac/report?pin=123456"' "$E2E_TMP/requests.jsonl" || fail "no upload under the PIN"

$PY "$here/check_shots.py" "$E2E_TMP"
if [ -n "${CORVID_KEEP_SHOTS:-}" ]; then
  mkdir -p "$CORVID_KEEP_SHOTS/$E2E_MODE"
  cp -r "$E2E_TMP"/start "$E2E_TMP"/auto "$E2E_TMP"/upload "$CORVID_KEEP_SHOTS/$E2E_MODE/"
fi
echo "ok"
