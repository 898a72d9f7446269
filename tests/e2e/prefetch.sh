#!/usr/bin/env bash
# A whole console run of the Windows build over a Prefetch folder in the Wine prefix:
# plain files of three layouts, a Java file naming a jar that exists and one that is gone,
# a Cheat Engine run two days ago (these two compressed, as Windows 10 writes them), a
# compressed file cut short, and Prefetch switched off in the registry.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2
[ "$E2E_MODE" = wine ] || fail "this run needs Wine: only Windows has a Prefetch folder"

prefetch_dir=$WINEPREFIX/drive_c/windows/Prefetch
user=$(whoami)
hook_dir=$WINEPREFIX/drive_c/users/$user/corvid-prefetch-test
key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management\PrefetchParameters'
[ ! -e "$prefetch_dir" ] || fail "$prefetch_dir exists already; the test needs its own"
cleanup() {
  rm -rf "$prefetch_dir" "$hook_dir" "$E2E_TMP"
  wine reg delete "$key" /v EnablePrefetcher /f >/dev/null 2>&1 || true
}
trap cleanup EXIT
mkdir -p "$prefetch_dir" "$hook_dir"
touch "$hook_dir/jnativehook-2.2.jar"
wine reg add "$key" /v EnablePrefetcher /t REG_DWORD /d 0 /f >/dev/null 2>&1 || fail "wine reg add failed"

$PY "$(dirname "$0")/make_prefetch_fixture.py" "$prefetch_dir" "$(date +%s)" "$user" >"$E2E_TMP/expected.json"

report=$E2E_TMP/raport.json
status=0
run_program "$binary" --cli --offline --no-pause --json "$(host_path "$report")" \
  >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null || status=$?
expect_clean_exit

$PY - "$report" "$E2E_TMP/expected.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
expected = json.load(open(sys.argv[2], encoding="utf-8"))
found = [f for f in report["findings"] if f["category"] == "prefetch"]
uptime_h = report["machine"]["uptime_s"] // 3600
rows = []
for f in found:
    if f["title"] in ("Prefetch wylaczony", "Prefetch wyczyszczony lub wylaczony"):
        rows.append([f["title"], f["severity"]])
    else:
        rows.append([f["title"], f["severity"], f.get("path"), f["detail"], f.get("evidence")])
want = list(expected["findings"])
# Six files: an emptied folder once the machine has run for over an hour.
emptied = [f for f in found if f["title"] == "Prefetch wyczyszczony lub wylaczony"]
if report["machine"]["uptime_s"] > 3601:
    want.insert(1, ["Prefetch wyczyszczony lub wylaczony", "medium"])
    detail = emptied[0]["detail"] if emptied else ""
    if not any(f"tylko 6 plikow .pf, a komputer dziala od {h} h" in detail for h in (uptime_h, uptime_h - 1)):
        sys.exit(f"FAIL: emptied-folder detail {detail!r} (uptime {uptime_h} h)")
if sorted(map(json.dumps, rows)) != sorted(map(json.dumps, want)):
    sys.exit("FAIL: findings differ\n got:      %s\n expected: %s" % (rows, want))
# Sorted: severity first, then the newest time.
order = ["critical", "high", "medium", "low", "info"]
merged = [f for f in found if f.get("evidence")]
assert [f["title"] for f in merged] == ["Meteor Client", "Cheat Engine", "Biblioteka jnativehook"], merged
for f in merged:
    assert isinstance(f.get("time"), int), f
stats = report["stats"]
if stats.get("prefetch_files") != expected["files"] or stats.get("prefetch_java_jars") != expected["jars"]:
    sys.exit(f"FAIL: stats {stats}")
errors = [e for e in report["errors"] if e.startswith("Prefetch: ")]
if errors != [expected["error"]]:
    sys.exit(f"FAIL: errors {errors}")
print(f"report ok: {len(found)} Prefetch findings, uptime {uptime_h} h")
PY
echo "ok"
