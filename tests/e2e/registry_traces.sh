#!/usr/bin/env bash
# The registry step for real under Wine: trace values of all seven sources are written into
# the prefix's registry with `reg add`, a whole console run must report exactly the
# findings and counts they give, and the values are taken out again afterwards.
# Usage: registry_traces.sh wine SCANNER
source "$(dirname "$0")/lib.sh" "$1"
scanner=$2
[ "$E2E_MODE" = wine ] || fail "only meaningful under Wine"

reg_cmd() { wine reg "$@" >/dev/null 2>&1; }
# The seeded data is made in one place, so the checks below can name what was seeded.
eval "$($PY - <<'PY'
import codecs, time
def rot13(s): return codecs.encode(s, "rot13")
def filetime(unix_s): return (unix_s + 11644473600) * 10_000_000
def le64(v): return v.to_bytes(8, "little")
now = int(time.time())
bam_data = le64(filetime(now - 1800)) + bytes(16)
ua_data = bytes(60) + le64(filetime(now - 3600)) + bytes(4)
recent = "autocrystal-mod.jar".encode("utf-16-le") + b"\0\0" + b"\x5a\x00\x32\x00noise"
# A shell item list: a root item, then a file item whose long name sits at an odd offset.
pidl = bytes.fromhex("14001f50e04fd020ea3a6910a2d808002b30309d") + bytes.fromhex("5a003200") + b"TRIGGE~1.JAR\0" \
       + bytes.fromhex("3e000400efbe8d582b8b8d582b8b2e000000") + "triggerbot.jar".encode("utf-16-le") + bytes(4)
print(f"bam_hex={bam_data.hex()} ua_hex={ua_data.hex()} recent_hex={recent.hex()} pidl_hex={pidl.hex()}")
ua_name = rot13("{374DE290-123F-4565-9164-39C4925E467B}\\killaura-bypass.exe")
ua_counter = rot13("UEME_CTLSESSION")
print(f"ua_name='{ua_name}' ua_counter='{ua_counter}'")
PY
)"

bam_root='HKLM\SYSTEM\CurrentControlSet\Services\bam'
bam_key="$bam_root"'\State\UserSettings\S-1-5-21-1000-2000-3000-1001'
ua_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\UserAssist\{CA5E0000-C0DE-4A11-9E2E-000000000007}'
mui_key='HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\Shell\MuiCache'
layers_key='HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers'
recent_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\RecentDocs\.jar'
dialog_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32\OpenSavePidlMRU\jar'
for key in "$bam_root" "$ua_key" "$recent_key" "$dialog_key"; do
  ! reg_cmd query "$key" || fail "$key exists already; the test needs its own"
done

# A file that still exists, named by its kernel device path as BAM writes it.
tools_dir=$WINEPREFIX/drive_c/corvid-e2e-tools
mkdir -p "$tools_dir"
: >"$tools_dir/vape_loader.exe"
bam_path='\Device\HarddiskVolume1\corvid-e2e-tools\vape_loader.exe'

# Deletes a key (no value name) or one value, and checks that it is gone: once, in a
# fresh prefix, a delete answered success and the value was still there.
reg_remove() {
  local key=$1 what=()
  [ $# -lt 2 ] || what=(/v "$2")
  for _ in 1 2 3; do
    reg_cmd delete "$key" "${what[@]}" /f || true
    reg_cmd query "$key" "${what[@]}" || return 0
  done
  echo "WARNING: could not remove $key ${2:-}" >&2
}
cleanup() {
  reg_remove "$bam_root"
  reg_remove "$ua_key"
  reg_remove "$recent_key"
  reg_remove "$dialog_key"
  reg_remove "$mui_key" 'C:\Tools\CCleaner64.exe.FriendlyAppName'
  reg_remove "$mui_key" 'C:\Tools\CCleaner64.exe.ApplicationCompany'
  reg_remove "$layers_key" 'C:\Games\wurst-client\launcher.exe'
  rm -rf "$tools_dir" "$E2E_TMP"
}
trap cleanup EXIT

reg_cmd add "$bam_key" /v Version /t REG_DWORD /d 1 /f || fail "reg add BAM"
reg_cmd add "$bam_key" /v "$bam_path" /t REG_BINARY /d "$bam_hex" /f || fail "reg add BAM trace"
reg_cmd add "$ua_key"'\Count' /v "$ua_name" /t REG_BINARY /d "$ua_hex" /f || fail "reg add UserAssist"
reg_cmd add "$ua_key"'\Count' /v "$ua_counter" /t REG_BINARY /d 0000000001000000 /f || fail "reg add UserAssist counter"
reg_cmd add "$mui_key" /v 'C:\Tools\CCleaner64.exe.FriendlyAppName' /t REG_SZ /d CCleaner /f || fail "reg add MUI"
reg_cmd add "$mui_key" /v 'C:\Tools\CCleaner64.exe.ApplicationCompany' /t REG_SZ /d Piriform /f || fail "reg add MUI"
reg_cmd add "$layers_key" /v 'C:\Games\wurst-client\launcher.exe' /t REG_SZ /d '~ RUNASADMIN' /f || fail "reg add Layers"
reg_cmd add "$recent_key" /v 0 /t REG_BINARY /d "$recent_hex" /f || fail "reg add RecentDocs"
reg_cmd add "$recent_key" /v MRUListEx /t REG_BINARY /d 00000000ffffffff /f || fail "reg add MRUListEx"
reg_cmd add "$dialog_key" /v 0 /t REG_BINARY /d "$pidl_hex" /f || fail "reg add OpenSavePidlMRU"

userprofile=$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')
report=$E2E_TMP/raport.json
status=0
run_program "$scanner" --cli --offline --no-pause --json "$(host_path "$report")" \
  >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" </dev/null || status=$?
expect_clean_exit

$PY - "$report" "$userprofile" <<'PY'
import json, sys, time
report = json.load(open(sys.argv[1], encoding="utf-8"))
userprofile = sys.argv[2]
client = "pasuje do znanego klienta/cheata"
timed = " Znany czas ostatniego uruchomienia."
gone = " Plik juz nie istnieje."
expected = [
    ("critical", "Vape", f"Rejestr (BAM): vape_loader.exe - {client}.{timed}",
     "\\Device\\HarddiskVolume1\\corvid-e2e-tools\\vape_loader.exe", "BAM"),
    ("high", "Wurst Client", f"Rejestr (AppCompat Layers): launcher.exe - {client}.{gone}",
     "C:\\Games\\wurst-client\\launcher.exe", "AppCompat Layers"),
    ("medium", "Narzedzie czyszczace (ccleaner)",
     f"Rejestr (MUICache): CCleaner64.exe - program do czyszczenia sladow / omijania skanu.{gone}",
     "C:\\Tools\\CCleaner64.exe", "MUICache"),
    ("low", "Podejrzana nazwa pliku (killaura)",
     f"Rejestr (UserAssist): killaura-bypass.exe - nazwa pliku zawiera \"killaura\".{timed}{gone}",
     userprofile + "\\Downloads\\killaura-bypass.exe", "UserAssist"),
    ("low", "Podejrzana nazwa pliku (autocrystal)",
     "Rejestr (RecentDocs): autocrystal-mod.jar - nazwa pliku zawiera \"autocrystal\".", "autocrystal-mod.jar",
     "RecentDocs"),
    ("low", "Podejrzana nazwa pliku (triggerbot)",
     "Rejestr (OpenSavePidlMRU): triggerbot.jar - nazwa pliku zawiera \"triggerbot\".", "triggerbot.jar",
     "OpenSavePidlMRU"),
]
got = [(f["severity"], f["title"], f["detail"], f.get("path"), f.get("evidence"))
       for f in report["findings"] if f["category"] == "registry"]
if got != expected:
    sys.exit("FAIL: registry findings\n" + "\n".join(map(repr, got)))
times = {f["title"]: f.get("time") for f in report["findings"] if f["category"] == "registry"}
now = time.time()
if not (1700 <= now - times["Vape"] <= 1900 + 120) or not (3500 <= now - times["Podejrzana nazwa pliku (killaura)"] <= 3720):
    sys.exit(f"FAIL: times {times}")
stats = {k: report["stats"].get(k) for k in ("bam", "userassist", "muicache", "appcompat", "recentdocs")}
if stats != {"bam": 1, "userassist": 1, "muicache": 1, "appcompat": 1, "recentdocs": 2}:
    sys.exit(f"FAIL: statistics {stats}")
# Only this step's errors; the other steps' sources are out of reach in a prefix.
own_errors = [e for e in report["errors"] if e.startswith("Rejestr systemu:")]
if own_errors:
    sys.exit(f"FAIL: errors {own_errors}")
print(f"report ok: {len(got)} registry findings, stats {stats}")
PY
echo "ok"
