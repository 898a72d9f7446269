#!/usr/bin/env bash
# corvidac-dump recycle and usn on crafted files: a version-1 and a version-2 index file,
# an index file the step would skip, and a raw journal stream with a sparse head, page
# padding, a version-3 record and one of another version.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2
dir=$E2E_TMP/files
mkdir -p "$dir"
$PY - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
def filetime(t): return (t + 11644473600) * 10000000
def index(version, deleted, path, units=None):
    raw = path.encode("utf-16-le")
    head = struct.pack("<QQQ", version, 1, filetime(deleted))
    if version == 2:
        return head + struct.pack("<I", units if units is not None else len(raw) // 2 + 1) + raw + b"\0\0"
    return head + raw.ljust(520, b"\0")
open(f"{d}/v1", "wb").write(index(1, 1331585398, "C:\\Users\\A\\StarFury.zip"))
open(f"{d}/v2", "wb").write(index(2, -86400, "C:\\Gry\\żółw.jar"))
open(f"{d}/skip", "wb").write(index(2, 1331585398, "C:\\a", units=40000))
def record(version, ref, parent, usn, t, reason, name):
    raw = name.encode("utf-16-le")
    if version == 3:
        head = struct.pack("<IHH16s16sqQIIIIHH", 76 + len(raw), 3, 0, struct.pack("<Q", ref) + b"\1" * 8,
                           struct.pack("<Q", parent) + b"\2" * 8, usn, filetime(t), reason, 0, 0, 0, len(raw), 76)
    else:
        head = struct.pack("<IHHQQqQIIIIHH", 60 + len(raw), version, 0, ref, parent, usn, filetime(t), reason, 0, 0, 0,
                           len(raw), 60)
    body = head + raw
    return body + b"\0" * (-len(body) % 8)
stream = b"\0" * 8192 + record(2, 2**64 - 1, 5, 8192, 1700000000, 0x200, "wurst-client.jar")
stream += b"\0" * (-len(stream) % 4096)
stream += record(3, 7, 8, 12288, 1700000060, 0x2000, "b.txt") + record(4, 9, 9, 12400, 1700000060, 0x1, "range")
open(f"{d}/j", "wb").write(stream)
PY
for name in v1 v2; do
  run_program "$binary" recycle "$(host_path "$dir/$name")" >"$E2E_TMP/$name.json" 2>"$E2E_TMP/err" \
    || fail "recycle $name: $(cat "$E2E_TMP/err")"
done
status=0
run_program "$binary" recycle "$(host_path "$dir/skip")" >/dev/null 2>"$E2E_TMP/skip.err" || status=$?
[ "$status" -eq 1 ] && [ -s "$E2E_TMP/skip.err" ] || fail "skipped index file: status $status"
run_program "$binary" usn "$(host_path "$dir/j")" >"$E2E_TMP/usn.jsonl" 2>"$E2E_TMP/err" || fail "usn: $(cat "$E2E_TMP/err")"
$PY - "$E2E_TMP" <<'PY'
import json, sys
d = sys.argv[1]
v1 = json.load(open(f"{d}/v1.json", encoding="utf-8"))
assert v1 == {"version": 1, "deleted": 1331585398, "path": "C:\\Users\\A\\StarFury.zip"}, v1
v2 = json.load(open(f"{d}/v2.json", encoding="utf-8"))
assert v2 == {"version": 2, "deleted": -86400, "path": "C:\\Gry\\żółw.jar"}, v2
lines = [json.loads(line) for line in open(f"{d}/usn.jsonl", encoding="utf-8")]
assert lines == [
    {"version": 2, "file_ref": 2**64 - 1, "parent_ref": 5, "usn": 8192, "time": 1700000000, "reason": 512,
     "name": "wurst-client.jar"},
    {"version": 3, "file_ref": 7, "parent_ref": 8, "usn": 12288, "time": 1700000060, "reason": 8192, "name": "b.txt"},
], lines
print("dump ok")
PY
echo "ok"
