#!/usr/bin/env bash
# A whole console run over a player's game folders: the official launcher, a Prism
# instance, a Modrinth profile, Feather, Downloads and the Desktop, with crafted cheat
# jars, packs, versions and logs, and real harmless jars that must yield nothing.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2
harmless=()
for jar in commons-cli.jar commons-io.jar commons-lang3.jar guava.jar; do
  [ -e "/usr/share/java/$jar" ] && harmless+=("/usr/share/java/$jar")
done
[ "${#harmless[@]}" -gt 0 ] || fail "no harmless jars in /usr/share/java (scripts/setup installs them)"

if [ "$E2E_MODE" = wine ]; then
  # Wine takes the user folders from its prefix, so the fixture goes there. A fresh
  # prefix links Desktop and Downloads to the Linux home; for the run they become
  # folders of their own, and the links come back afterwards.
  user_dir=$WINEPREFIX/drive_c/users/$(whoami)
  for sub in AppData/Roaming/.minecraft AppData/Roaming/PrismLauncher AppData/Roaming/ModrinthApp \
             AppData/Roaming/.feather; do
    [ ! -e "$user_dir/$sub" ] || fail "$user_dir/$sub exists already; the test needs its own"
  done
  declare -A link_target=()
  for sub in Desktop Downloads; do
    if [ -L "$user_dir/$sub" ]; then
      link_target[$sub]=$(readlink "$user_dir/$sub")
      rm "$user_dir/$sub"
    elif [ -e "$user_dir/$sub" ]; then
      fail "$user_dir/$sub is a folder already; the test needs its own"
    fi
  done
  cleanup() {
    rm -rf "$user_dir/AppData/Roaming/.minecraft" "$user_dir/AppData/Roaming/PrismLauncher" \
      "$user_dir/AppData/Roaming/ModrinthApp" "$user_dir/AppData/Roaming/.feather" "$E2E_TMP"
    for sub in Desktop Downloads; do
      rm -rf "${user_dir:?}/$sub"
      [ -z "${link_target[$sub]:-}" ] || ln -s "${link_target[$sub]}" "$user_dir/$sub"
    done
  }
  trap cleanup EXIT
  home=$user_dir
else
  home=$E2E_TMP/home
fi
roaming=$home/AppData/Roaming
mkdir -p "$roaming" "$home/AppData/Local"
$PY "$(dirname "$0")/make_game_fixture.py" "$home" "$roaming" "${harmless[@]}" >"$E2E_TMP/expected.json"

report=$E2E_TMP/raport.json
status=0
USERPROFILE=$(host_path "$home") APPDATA=$(host_path "$roaming") LOCALAPPDATA=$(host_path "$home/AppData/Local") \
  run_program "$binary" --cli --offline --no-pause --json "$(host_path "$report")" \
  >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null || status=$?
expect_clean_exit

$PY - "$report" "$E2E_TMP/expected.json" <<'PY'
import json, ntpath, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
expected = json.load(open(sys.argv[2], encoding="utf-8"))
# The game-file steps' own findings; the other steps have whole runs of their own.
files = [f for f in report["findings"] if f["category"] in ("mod", "resourcepack", "log")]
got = sorted([f["title"], f["severity"], f["category"], ntpath.basename(f["path"])] for f in files)
if got != expected["findings"]:
    sys.exit("FAIL: findings differ\n got:      %s\n expected: %s" % (got, expected["findings"]))
for key, value in expected["stats"].items():
    if report["stats"].get(key) != value:
        sys.exit(f"FAIL: stat {key} is {report['stats'].get(key)}, expected {value}")
assert report["verdict"] == "cheating", report["verdict"]
# Only the game-file steps' own errors; the other steps have whole runs of their own.
own_errors = [e for e in report["errors"] if e.startswith(("Mody i resource packi:", "Logi Minecrafta:"))]
assert own_errors == [], own_errors
for finding in files:
    assert isinstance(finding.get("time"), int), finding
print(f"report ok: {len(got)} findings, stats {report['stats']}")
PY
echo "ok"
