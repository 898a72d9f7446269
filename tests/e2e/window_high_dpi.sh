#!/usr/bin/env bash
# The window on a 200 % screen: with LogPixels 192 in the prefix (where Wine keeps the
# screen's DPI, as Windows did before per-monitor settings) the Start screen is drawn at
# twice its size, 1520 x 1120 pixels, and is the 96 DPI Start screen with every pixel
# made a 2 x 2 block: text, background and layout alike.
# Usage: window_high_dpi.sh wine CorvidAC.exe
source "$(dirname "$0")/lib.sh" "$1"
binary=$2
here=$(cd "$(dirname "$0")" && pwd)
[ "$E2E_MODE" = wine ] || fail "only under Wine"

desktop='HKCU\Control Panel\Desktop'
set_dpi() {
  wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 || fail "cannot set LogPixels"
  # The registry reaches the disk when the server ends; the window starts its own.
  wineserver -w
}
# Whatever the prefix held before comes back, so the other window tests keep 96 DPI.
previous=$(wine reg query "$desktop" /v LogPixels 2>/dev/null | awk '/LogPixels/{print $3}' | tr -d '\r' || true)
restore() {
  if [ -n "$previous" ]; then
    wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$((previous))" /f >/dev/null 2>&1
  else
    wine reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1
  fi
  wineserver -w
}
trap 'restore; rm -rf "$E2E_TMP"' EXIT

# start_shot NAME WIDTH HEIGHT: the Start screen at frame 20, in $E2E_TMP/NAME. The X
# screen leaves room for the doubled window, which would otherwise be kept at 1.
start_shot() {
  local name=$1 width=$2 height=$3 dir=$E2E_TMP/$1 home=$E2E_TMP/home
  mkdir -p "$dir" "$home/AppData/Roaming" "$home/AppData/Local"
  local shot_dir profile
  shot_dir=$(host_path "$dir") profile=$(host_path "$home")
  wineserver -k >/dev/null 2>&1 || true
  env CORVIDAC_SHOT="$shot_dir" CORVID_SHOT_PIXELS=$((width * height)) USERPROFILE="$profile" \
    APPDATA="$profile\\AppData\\Roaming" LOCALAPPDATA="$profile\\AppData\\Local" \
    timeout 180 xvfb-run -a -s "-screen 0 2048x1536x24 -nolisten tcp" \
    bash "$here/window_session.sh" wine "$dir" start "" "" "$binary" --server http://127.0.0.1:9 \
    || fail "$name: no complete ${width} x ${height} start.bmp ($(ls -l "$dir"))"
}

set_dpi 96
start_shot dpi96 760 560
set_dpi 192
start_shot dpi192 1520 1120
$PY "$here/check_high_dpi_shots.py" "$E2E_TMP/dpi96/start.bmp" "$E2E_TMP/dpi192/start.bmp"
if [ -n "${CORVID_KEEP_SHOTS:-}" ]; then
  mkdir -p "$CORVID_KEEP_SHOTS/high-dpi"
  cp "$E2E_TMP/dpi96/start.bmp" "$CORVID_KEEP_SHOTS/high-dpi/start-96.bmp"
  cp "$E2E_TMP/dpi192/start.bmp" "$CORVID_KEEP_SHOTS/high-dpi/start-192.bmp"
fi
echo "ok"
