#!/usr/bin/python3
"""Checks the release archive's contents.

Usage: check_release.py CorvidAC-VERSION.zip CMakeLists.txt COMMIT_TIME
"""
import hashlib
import re
import struct
import sys
import time
import zipfile

zip_path, cmake, commit_time = sys.argv[1:]
version = re.search(r"project\(CorvidAC VERSION ([0-9.]+)", open(cmake).read()).group(1)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


check(zip_path.endswith(f"/CorvidAC-{version}.zip"), f"{zip_path} is not named after version {version}")
archive = zipfile.ZipFile(zip_path)
names = archive.namelist()
check(names == ["CorvidAC.exe", "corvidac-dump.exe", "CZYTAJ.txt", "SHA256SUMS"], f"entries {names}")
for info in archive.infolist():
    check(info.compress_type == zipfile.ZIP_DEFLATED, f"{info.filename} is not deflated")
    check(info.external_attr == 0x20 and info.create_system == 0, f"{info.filename} carries host permissions")
    check(info.date_time == time.gmtime(int(commit_time))[:5] + (time.gmtime(int(commit_time))[5] // 2 * 2,),
          f"{info.filename} is dated {info.date_time}, not at the commit")

sums = {}
for line in archive.read("SHA256SUMS").decode().splitlines():
    digest, name = line.split("  ", 1)
    sums[name] = digest
check(sorted(sums) == sorted(n for n in names if n != "SHA256SUMS"), f"SHA256SUMS lists {sorted(sums)}")
for name, digest in sums.items():
    check(hashlib.sha256(archive.read(name)).hexdigest() == digest, f"SHA256SUMS is wrong for {name}")

for exe in ("CorvidAC.exe", "corvidac-dump.exe"):
    data = archive.read(exe)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", f"{exe} is not a PE file")
    stamp, symbol_table, symbols = struct.unpack_from("<III", data, pe + 8)
    # The linker takes SOURCE_DATE_EPOCH, the commit's time, instead of the time of the link.
    check(stamp == int(commit_time), f"{exe} carries the link time stamp {stamp}, not the commit's {commit_time}")
    check(symbol_table == 0 and symbols == 0, f"{exe} is not stripped ({symbols} symbols)")

readme = archive.read("CZYTAJ.txt")
check(readme.startswith(b"\xef\xbb\xbf"), "CZYTAJ.txt has no UTF-8 byte-order mark")
check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "CZYTAJ.txt lines do not end in CRLF")
text = readme.decode("utf-8-sig")
check(f"Corvid Anti-Cheat {version}" in text and "@VERSION@" not in text, "CZYTAJ.txt lacks the version")
check("zgódź" in text and "CorvidAC.exe" in text, "CZYTAJ.txt is not the Polish text for players")

if failures:
    sys.exit("FAIL: " + "\n".join(failures))
print(f"release ok: {', '.join(f'{i.filename} {i.file_size}' for i in archive.infolist())}")
