#!/usr/bin/env bash
# A whole console run with Recycle Bin index files on C:: a Wurst jar, a BleachBit setup,
# a killaura zip and a killaura rar (which must give nothing). Under Wine the files go
# into the prefix's C:\$Recycle.Bin and the change journal answers as Wine's volume does;
# natively the bin is read from the working folder, where "C:\$Recycle.Bin" is a plain
# folder name, and the journal is not there.
source "$(dirname "$0")/lib.sh" "$1"
binary=$(realpath "$2")
now=$(date +%s)

if [ "$E2E_MODE" = wine ]; then
  bin_folder=$WINEPREFIX/drive_c/\$Recycle.Bin
  [ ! -e "$bin_folder" ] || fail "$bin_folder exists already; the test needs its own"
  trap 'rm -rf "$bin_folder" "$E2E_TMP"' EXIT
  # Wine's volume has no change journal: the query fails with error 50.
  usn_error="USN: FSCTL_QUERY_USN_JOURNAL nie powiodl sie (blad 50)"
  run_dir=$E2E_TMP
else
  run_dir=$E2E_TMP/cwd
  bin_folder=$run_dir/'C:\$Recycle.Bin'
  if [ "$(id -u)" = 0 ]; then usn_error="USN: nie mozna otworzyc woluminu C: (blad 50)"; else usn_error="USN wymaga administratora"; fi
fi
mkdir -p "$bin_folder"
$PY "$(dirname "$0")/make_deleted_fixture.py" "$bin_folder" "$now" >"$E2E_TMP/expected.json"

report=$E2E_TMP/raport.json
status=0
(cd "$run_dir" && run_with_home "$E2E_TMP/home" "$binary" --cli --offline --no-pause --json "$(host_path "$report")" \
  >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null) || status=$?
expect_clean_exit

$PY - "$report" "$E2E_TMP/expected.json" "Kosz i usunięte pliki: $usn_error" <<'PY'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
expected = json.load(open(sys.argv[2], encoding="utf-8"))
got = [f for f in report["findings"] if f["category"] == "deleted"]
# A deletion at or after the boot is tied to it (no game runs here); checked, then set aside.
for f in got:
    since_boot = "time" in f and f["time"] >= report["machine"]["boot_time"]
    if f.pop("session", None) != ("boot" if since_boot else None):
        sys.exit(f"FAIL: session of {f}")
key = lambda f: f["title"]
if sorted(got, key=key) != sorted(expected["findings"], key=key):
    sys.exit("FAIL: findings differ\n got:      %s\n expected: %s" % (got, expected["findings"]))
if report["stats"].get("recycle_items") != expected["recycle_items"]:
    sys.exit(f"FAIL: recycle_items {report['stats'].get('recycle_items')}")
if "usn_records" in report["stats"]:
    sys.exit("FAIL: usn_records without a journal")
step_errors = [e for e in report["errors"] if e.startswith("Kosz i usunięte pliki: ")]
if step_errors != [sys.argv[3]]:
    sys.exit(f"FAIL: errors {step_errors}")
print(f"report ok: {len(got)} findings, error {step_errors[0]!r}")
PY
echo "ok"
