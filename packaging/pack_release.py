#!/usr/bin/python3
"""Writes the release zip so that the same inputs always give the same bytes.

Usage: pack_release.py OUT.zip VERSION CZYTAJ.txt EXE...

The archive holds the exes, CZYTAJ.txt (the version filled in, UTF-8 with a byte-order
mark and CRLF line ends, so Notepad on any Windows 10 shows the Polish letters) and
SHA256SUMS over all of them. Every entry gets the time of SOURCE_DATE_EPOCH (the commit
time), the same permissions and the same compression, in a fixed order.
"""
import hashlib
import os
import sys
import time
import zipfile


def main():
    out, version, readme, *exes = sys.argv[1:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # Zip times are two-second steps from 1980; earlier commits cannot be written.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    text = open(readme, encoding="utf-8").read().replace("@VERSION@", version)
    entries = [(os.path.basename(exe), open(exe, "rb").read()) for exe in exes]
    entries.append(("CZYTAJ.txt", "\ufeff".encode() + text.replace("\n", "\r\n").encode()))
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in entries)
    entries.append(("SHA256SUMS", sums.encode()))
    with zipfile.ZipFile(out + ".tmp", "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            # An MS-DOS entry with only the archive attribute, as Windows writes them: no
            # Unix owner or mode from the machine that packed it.
            info.create_system = 0
            info.external_attr = 0x20
            archive.writestr(info, data, compresslevel=9)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
