#!/usr/bin/env bash
# corvidac-dump memscan: a file searched as one memory region, with the built-in needles,
# a text split across the first 1 MiB border included.
source "$(dirname "$0")/lib.sh" "$1"
binary=$2

$PY - "$E2E_TMP/dump.bin" <<'PY'
import sys
mib = 1048576
data = bytearray(b"\x00" * (3 * mib))
text = b"Net.WurstClient.Hacks"
data[mib - 7:mib - 7 + len(text)] = text
wide = "MeteorDevelopment/MeteorClient".encode("utf-16-le")
data[2 * mib:2 * mib + len(wide)] = wide
data += b"..killaura.class"
open(sys.argv[1], "wb").write(data)
PY
run_program "$binary" memscan "$(host_path "$E2E_TMP/dump.bin")" >"$E2E_TMP/out" 2>"$E2E_TMP/err" \
  || fail "memscan failed: $(cat "$E2E_TMP/err")"
$PY - "$E2E_TMP/out" <<'PY'
import json, sys
out = json.load(open(sys.argv[1], encoding="utf-8"))
assert out["bytes"] == 3 * 1048576 + 16, out["bytes"]
hits = [(h.get("client"), h.get("heuristic"), h["pattern"], h["encoding"], h["count"]) for h in out["hits"]]
# "net.wurstclient.hack" (a package path) and "net.wurstclient.hacks" both hit.
assert hits == [("Wurst Client", None, "net.wurstclient.hacks", "ASCII", 2),
                ("Meteor Client", None, "meteordevelopment/meteorclient", "UTF-16", 1),
                (None, "killaura.class", "killaura.class", "ASCII", 1)], hits
assert list(out["hits"][0]) == ["tag", "client", "pattern", "encoding", "count", "snippet"]
assert out["hits"][0]["snippet"] == "....................Net.WurstClient.Hacks....................", out["hits"][0]
PY
status=0
run_program "$binary" memscan "$(host_path "$E2E_TMP/brak.bin")" >/dev/null 2>"$E2E_TMP/err" || status=$?
[ "$status" -eq 1 ] || fail "missing file: exit status $status"
echo "ok"
