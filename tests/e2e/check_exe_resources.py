#!/usr/bin/python3
"""Checks what resource_probe.exe read from the two exes, and the icon file.

Usage: check_exe_resources.py CMakeLists.txt PRODUCT.json DUMP.json corvidac.ico
"""
import json
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

cmake, product_json, dump_json, ico_path = sys.argv[1:]
version = re.search(r"project\(CorvidAC VERSION ([0-9.]+)", open(cmake).read()).group(1)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


EXES = [
    (product_json, "CorvidAC.exe", "Skaner PC dla graczy serwera CorvidSMP"),
    (dump_json, "corvidac-dump.exe", "Podgląd artefaktów skanera Corvid dla ekipy CorvidSMP"),
]
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

for path, name, description in EXES:
    probe = json.load(open(path, encoding="utf-8"))
    got = probe["version"] or {}
    expected = {"ProductName": "Corvid Anti-Cheat", "CompanyName": "CorvidSMP", "FileDescription": description,
                "ProductVersion": version, "FileVersion": version, "OriginalFilename": name,
                "fixed_file": version + ".0", "fixed_product": version + ".0", "translation": "041504b0"}
    for key, value in expected.items():
        check(got.get(key) == value, f"{name}: {key} is {got.get(key)!r}, expected {value!r}")

    manifest = probe["manifest"]
    check(manifest is not None, f"{name}: no RT_MANIFEST resource 1")
    if manifest:
        root = ET.fromstring(manifest.encode("utf-8"))
        level = root.find(f".//{ASM_V3}requestedExecutionLevel")
        check(level is not None and level.get("level") == "asInvoker", f"{name}: execution level is not asInvoker")
        ids = [e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")]
        check(WINDOWS_10_AND_11 in ids, f"{name}: Windows 10/11 not among supportedOS {ids}")
        settings = {e.tag: (e.text or "").strip() for e in root.iter() if "WindowsSettings" in e.tag}
        check(settings.get(f"{SETTINGS_2016}dpiAwareness", "").startswith("PerMonitorV2"),
              f"{name}: dpiAwareness {settings.get(SETTINGS_2016 + 'dpiAwareness')!r}")
        check(settings.get(f"{SETTINGS_2005}dpiAware") == "true/pm", f"{name}: dpiAware fallback missing")
        check(settings.get(f"{SETTINGS_2016}longPathAware") == "true", f"{name}: not longPathAware")
        check(settings.get(f"{SETTINGS_2019}activeCodePage") == "UTF-8", f"{name}: active code page not UTF-8")

    icon = probe["icon"]
    check(icon["count"] >= 1, f"{name}: ExtractIconExW finds no icon")
    check((icon.get("width"), icon.get("height")) == (32, 32), f"{name}: large icon {icon.get('width')}x{icon.get('height')}")
    check(icon.get("differing_pixels") == 0,
          f"{name}: the icon differs from the window's drawing in {icon.get('differing_pixels')} pixels, "
          f"first {icon.get('first_difference')}")


def ico_images(data):
    """{size: rows of RGBA tuples} for every image of an .ico file."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    check(kind == 1, f"icon file type {kind}")
    images = {}
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        width, height = width or 256, height or 256
        blob = data[offset:offset + size]
        if blob[:8] == b"\x89PNG\r\n\x1a\n":
            idat, at = b"", 8
            while at < len(blob):
                length, kind = struct.unpack_from(">I4s", blob, at)
                if kind == b"IDAT":
                    idat += blob[at + 8:at + 8 + length]
                at += 12 + length
            raw, stride = zlib.decompress(idat), width * 4 + 1
            check(all(raw[y * stride] == 0 for y in range(height)), f"{width} px PNG uses row filters")
            rows = [[tuple(raw[y * stride + 1 + 4 * x:y * stride + 5 + 4 * x]) for x in range(width)]
                    for y in range(height)]
        else:
            header_size, bmp_width, bmp_height, _, bmp_bits = struct.unpack_from("<IiiHH", blob, 0)
            check((bmp_width, bmp_height, bmp_bits) == (width, 2 * height, 32), f"{width} px bitmap header")
            rows = []
            for y in range(height):
                at = header_size + (height - 1 - y) * width * 4
                rows.append([(blob[at + 4 * x + 2], blob[at + 4 * x + 1], blob[at + 4 * x], blob[at + 4 * x + 3])
                             for x in range(width)])
        images[width] = rows
    return images


images = ico_images(open(ico_path, "rb").read())
check(sorted(images) == [16, 24, 32, 48, 64, 256], f"icon sizes {sorted(images)}")
if 32 in images:
    drawing = images[32]
    for size in (64, 256):
        factor = size // 32
        blown_up = [[drawing[y // factor][x // factor] for x in range(size)] for y in range(size)]
        check(images.get(size) == blown_up, f"the {size} px icon is not the drawing in {factor} x {factor} blocks")
    for size in (16, 24, 48):
        opaque = sum(p[3] == 255 for row in images.get(size, []) for p in row)
        check(opaque > size * size // 3, f"the {size} px icon is mostly empty ({opaque} opaque pixels)")

if failures:
    sys.exit("FAIL: " + "\n".join(failures))
print("exe resources ok")
