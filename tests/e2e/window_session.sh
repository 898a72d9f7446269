#!/usr/bin/env bash
# Runs inside an X session of its own (xvfb-run): starts the window in the background,
# waits until every expected shot is complete (and, when asked, a line in a file), then
# ends the window.
# Usage: window_session.sh MODE SHOT_DIR "SHOTS" GREP_FILE GREP_PATTERN BINARY ARGS...
set -uo pipefail
mode=$1 shots_dir=$2 shots=$3 grep_file=$4 grep_pattern=$5 binary=$6
shift 6
# Header plus 760 x 560 pixels of 4 bytes (or the CORVID_SHOT_PIXELS of a scaled
# window): a shot is complete at this size.
full_size=$((54 + 4 * ${CORVID_SHOT_PIXELS:-$((760 * 560))}))

if [ "$mode" = wine ]; then
  wine "$binary" "$@" >/dev/null 2>&1 &
else
  "$binary" "$@" >/dev/null 2>&1 &
fi
pid=$!

done_waiting() {
  local shot
  for shot in $shots; do
    [ "$(stat -c %s "$shots_dir/$shot.bmp" 2>/dev/null || echo 0)" -eq "$full_size" ] || return 1
  done
  [ -z "$grep_pattern" ] || grep -q "$grep_pattern" "$grep_file" 2>/dev/null
}
status=1
for _ in $(seq 1 1200); do
  if done_waiting; then status=0; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
# A last moment for a shot that the frame after the awaited one might still write.
sleep 0.5
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if [ "$mode" = wine ]; then wineserver -k >/dev/null 2>&1; fi
exit "$status"
