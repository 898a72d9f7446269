#!/usr/bin/python3
"""Writes the Prefetch files of the whole Prefetch run into FOLDER and prints what the
run must report. Usage: make_prefetch_fixture.py FOLDER NOW USER
NOW is the scan's Unix time (close enough: the run starts right after), USER the
Windows user whose profile holds the jar that still exists."""
import json
import os
import struct
import sys

EPOCH = 116444736000000000

def filetime(unix):
    return EPOCH + unix * 10_000_000

def scca(version, exe, runs, files=(), run_count=1):
    strings = "".join(f + "\0" for f in files).encode("utf-16-le")
    image = bytearray(max(256, 0x100 + len(strings)))
    struct.pack_into("<I4s", image, 0, version, b"SCCA")
    name = exe.encode("utf-16-le")[:60]
    image[0x10:0x10 + len(name)] = name
    struct.pack_into("<I", image, 0x54, 304)
    if strings:
        struct.pack_into("<II", image, 0x64, 0x100, len(strings))
        image[0x100:0x100 + len(strings)] = strings
    first_slot = 0x78 if version == 17 else 0x80
    for i, run in enumerate(runs):
        struct.pack_into("<Q", image, first_slot + 8 * i, filetime(run))
    run_count_at = {17: 0x90, 23: 0x98}.get(version, 0xD0)
    struct.pack_into("<I", image, run_count_at, run_count)
    return bytes(image)

def xpress_literals(plain):
    """One Xpress Huffman block with every byte coded as itself in 8 bits: the table of
    512 four-bit lengths, then 16-bit little-endian words read from the top bit down."""
    padded = plain + b"\0" * (len(plain) % 2)
    words = b"".join(bytes([padded[i + 1], padded[i]]) for i in range(0, len(padded), 2))
    return b"\x88" * 128 + b"\0" * 128 + words + b"\0" * 4

def mam(image):
    return b"MAM\x04" + struct.pack("<I", len(image)) + xpress_literals(image)

def main(folder, now, user):
  def write(name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)

  hook = f"\\VOLUME{{01d7aa33-5c1e}}\\USERS\\{user.upper()}\\CORVID-PREFETCH-TEST\\JNATIVEHOOK-2.2.JAR"
  meteor = f"\\VOLUME{{01d7aa33-5c1e}}\\USERS\\{user.upper()}\\APPDATA\\ROAMING\\.MINECRAFT\\MODS\\METEOR-CLIENT-0.5.JAR"
  write("NOTEPAD.EXE-D8414F97.pf", scca(23, "NOTEPAD.EXE", [now - 600]))
  write("CALC.EXE-77FDF17F.pf", scca(26, "CALC.EXE", [now - 7200, now - 9000]))
  write("CMD.EXE-4A81B364.pf", scca(30, "CMD.EXE", [now - 60], ["\\VOLUME{1}\\WINDOWS\\SYSTEM32\\CMD.EXE"]))
  # The findings' files compressed as Windows 10 writes them, and one cut short.
  write("JAVAW.EXE-0A1B2C3D.pf", mam(scca(30, "JAVAW.EXE", [now - 3 * 3600],
                                          [hook, meteor, "\\VOLUME{1}\\JAVA\\LIB\\RT.JAR"], run_count=4)))
  write("CHEATENGINE-X86_64.EXE-5C1D2E3F.pf", mam(scca(30, "CHEATENGINE-X86_64.EXE", [now - 2 * 86400], run_count=2)))
  write("SVCHOST.EXE-12345678.pf", mam(scca(30, "SVCHOST.EXE", [now - 60]))[:300])

  json.dump({
      "files": 6,
      "jars": 3,
      "hook": hook,
      "meteor": meteor,
      "findings": [
          ["Prefetch wylaczony", "medium"],
          ["Meteor Client", "critical", meteor,
           "Prefetch JAVAW.EXE: Java zaladowala METEOR-CLIENT-0.5.JAR (pasuje do znanego klienta), ostatnie "
           "uruchomienie Javy 3 h temu. Plik usuniety - juz nie istnieje na dysku.", "JAVAW.EXE-0A1B2C3D.pf"],
          ["Cheat Engine", "high", "C:\\Windows\\Prefetch\\CHEATENGINE-X86_64.EXE-5C1D2E3F.pf",
           "Prefetch: uruchomiono program CHEATENGINE-X86_64.EXE (ostatnio 2 dni temu).",
           "CHEATENGINE-X86_64.EXE-5C1D2E3F.pf, uruchomien: 2"],
          ["Biblioteka jnativehook", "medium", hook,
           "Prefetch JAVAW.EXE: Java zaladowala JNATIVEHOOK-2.2.JAR (biblioteka uzywana m.in. przez "
           "autoclickery/narzedzia do omijania skanu), ostatnie uruchomienie Javy 3 h temu.", "JAVAW.EXE-0A1B2C3D.pf"],
      ],
      "error": "Prefetch: 1 plikow Prefetch nie dalo sie odczytac (np. SVCHOST.EXE-12345678.pf: "
               "Xpress Huffman: dane urwane przed koncem)",
  }, sys.stdout)

if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
