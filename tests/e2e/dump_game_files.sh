#!/usr/bin/env bash
# corvidac-dump jar, png and mclog on crafted files: one JSON object each; bad arguments
# and unreadable files give a text on stderr and exit status 1.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2
dir=$E2E_TMP/files
mkdir -p "$dir"
$PY - "$dir" <<'PY'
import gzip, io, struct, sys, zipfile, zlib
d = sys.argv[1]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("net/wurstclient/hacks/KillAura.class", b"x")
    z.writestr("fabric.mod.json", '{"id": "Wurst", "name": "Wurst Client"}')
    z.writestr("META-INF/jars/inner.jar", b"not a zip")
open(f"{d}/w.jar", "wb").write(buffer.getvalue())
rows = b"".join(b"\x00" + bytes([0, 0, 0, 0]) * 4 for _ in range(4))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(f"{d}/t.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0))
                               + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(f"{d}/latest.log.gz", "wb").write(gzip.compress(
    b"Loading 2 mods:\n- meteor-client 1\n<Bob> wurstclient.net\nnet.wurstclient.hacks.X\nnet.wurstclient.hacks.Y\n"))
PY

run_program "$binary" jar "$(host_path "$dir/w.jar")" downloads_or_desktop >"$E2E_TMP/jar.json" 2>"$E2E_TMP/err" \
  || fail "jar: $(cat "$E2E_TMP/err")"
run_program "$binary" png "$(host_path "$dir/t.png")" >"$E2E_TMP/png.json" 2>"$E2E_TMP/err" || fail "png: $(cat "$E2E_TMP/err")"
run_program "$binary" mclog "$(host_path "$dir/latest.log.gz")" >"$E2E_TMP/log.json" 2>"$E2E_TMP/err" \
  || fail "mclog: $(cat "$E2E_TMP/err")"
$PY - "$E2E_TMP" <<'PY'
import json, sys
d = sys.argv[1]
jar = json.load(open(f"{d}/jar.json", encoding="utf-8"))
assert list(jar) == ["path", "file_name", "time", "openable", "class_count", "short_class_count", "has_descriptor",
                     "package_hit", "nested_package_hit", "mod_ids", "nested_names", "finding"], list(jar)
assert jar["file_name"] == "w.jar" and jar["openable"] and jar["class_count"] == 1 and jar["has_descriptor"]
assert jar["package_hit"] == {"client": "Wurst Client", "package": "net/wurstclient/hacks/"}, jar["package_hit"]
assert jar["nested_package_hit"] is None and jar["nested_names"] == ["inner.jar"]
assert jar["mod_ids"] == ["wurst", "wurst client"], jar["mod_ids"]
assert jar["finding"]["severity"] == "high" and jar["finding"]["title"] == "Wurst Client", jar["finding"]
assert jar["finding"]["evidence"] == "pakiet: net/wurstclient/hacks/"
png = json.load(open(f"{d}/png.json", encoding="utf-8"))
assert png == {"width": 4, "height": 4, "bit_depth": 8, "colour_type": 6, "interlace": 0,
               "see_through_share": 1.0, "transparent": True}, png
log = json.load(open(f"{d}/log.json", encoding="utf-8"))
assert log == {"lines": 5, "hits": [{"client": "Wurst Client", "count": 2, "line": "net.wurstclient.hacks.X"},
                                    {"client": "Meteor Client", "count": 1, "line": "- meteor-client 1"}]}, log
PY

for args in "jar" "jar $dir/w.jar nowhere" "png $dir/missing.png" "mclog $dir/missing.log" "jar $dir/missing.jar"; do
  status=0
  # shellcheck disable=SC2086
  run_program "$binary" $args >"$E2E_TMP/out" 2>"$E2E_TMP/err" || status=$?
  [ "$status" -eq 1 ] || fail "'$args': exit status $status"
  [ -s "$E2E_TMP/err" ] && [ ! -s "$E2E_TMP/out" ] || fail "'$args': stderr empty or stdout not"
done
echo "ok"
