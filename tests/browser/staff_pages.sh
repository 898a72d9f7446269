#!/usr/bin/env bash
# The staff pages in headless Chromium against the real server on a fresh SQLite file:
# a PIN issued in the form, a whole scan uploading under it (the native scanner, or the
# Windows exe under Wine), hostile report texts, refused forms and screenshots.
# Usage: staff_pages.sh linux|wine SCANNER SERVER [SCENARIOS]
#   SCENARIOS: "all" (default) or "scan" (only the PIN form and the scan run)
source "$(dirname "$0")/../e2e/lib.sh" "$1"
scanner=$2
server=$3
scenarios=${4:-all}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/staff_server_lib.sh"

command -v chromedriver >/dev/null || fail "chromedriver missing: run scripts/setup"
open_database sqlite
printf 'haslo-admina-1\n' | "$server" staff add Kuba --role admin >/dev/null || fail "staff add admin"
printf 'haslo-moderatora-1\n' | "$server" staff add Ola --role moderator >/dev/null || fail "staff add moderator"
start_server "$server"

SHOTS=${CORVID_SHOTS_DIR:-$E2E_TMP/shots}
mkdir -p "$SHOTS"
E2E_MODE=$E2E_MODE E2E_TMP=$E2E_TMP $PY "$here/staff_pages.py" --port "$SERVER_PORT" --scanner "$scanner" \
  --scenarios "$scenarios" --shots "$SHOTS" || fail "browser scenarios"
stop_server
echo "ok"
