# Shared by the end-to-end scripts: run a built program natively or under Wine.
# Usage: source lib.sh MODE   (MODE is linux or wine)
set -euo pipefail
E2E_MODE=$1
E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_TMP=$E2E_ROOT/build/e2e/$E2E_MODE-$$
mkdir -p "$E2E_TMP"
trap 'rm -rf "$E2E_TMP"' EXIT
PY=/usr/bin/python3

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$E2E_MODE" = wine ]; then
  # One prefix per build tree: creating it is the slow part, so later runs reuse it.
  export WINEPREFIX=$E2E_ROOT/build/wineprefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || fail "wineboot could not create $WINEPREFIX"
  fi
fi

# A path as the program under test sees it.
host_path() {
  if [ "$E2E_MODE" = wine ]; then winepath -w "$1" 2>/dev/null; else printf '%s' "$1"; fi
}

# run_program BINARY ARGS... ; stdout goes where the caller redirects it. A run that
# hangs is stopped after RUN_LIMIT_S seconds (120 unless the caller sets more).
run_program() {
  local binary=$1
  shift
  if [ "$E2E_MODE" = wine ]; then
    timeout "${RUN_LIMIT_S:-120}" wine "$binary" "$@"
  else
    timeout "${RUN_LIMIT_S:-120}" "$binary" "$@"
  fi
}

# expect_clean_exit: fails the test unless the last run left status 0, showing the start
# of its stderr ($E2E_TMP/stderr).
expect_clean_exit() {
  [ "$status" -eq 0 ] || fail "exit status $status; stderr: $(head -c 500 "$E2E_TMP/stderr")"
}

# run_with_home HOME BINARY ARGS...: runs the program with USERPROFILE, APPDATA and
# LOCALAPPDATA pointing into HOME (the folders are made first).
run_with_home() {
  local home=$1
  shift
  mkdir -p "$home/AppData/Roaming" "$home/AppData/Local"
  USERPROFILE=$(host_path "$home") APPDATA=$(host_path "$home/AppData/Roaming") \
  LOCALAPPDATA=$(host_path "$home/AppData/Local") run_program "$@"
}
