#!/usr/bin/python3
"""Checks the window's shots at known places.

Usage: check_shots.py DIR   (DIR holds start/, auto/ and upload/ with the BMP shots)
"""
import struct
import sys

root = sys.argv[1]
ALERT, AMBER, GREEN = (255, 72, 64), (255, 196, 64), (92, 220, 92)
BAR_BACK, BAR_FILL, BAR_TOP = (30, 50, 20), (128, 255, 32), (190, 255, 120)


def fail(message):
    sys.exit(f"FAIL: {message}")


def read_bmp(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        fail(f"{path}: not a BMP")
    size, _, offset, header, width, height, planes, bits, compression, image_size = struct.unpack_from(
        "<IIIIiiHHII", data, 2)
    if (size, offset, header, planes, bits, compression) != (len(data), 54, 40, 1, 32, 0):
        fail(f"{path}: header {size, offset, header, planes, bits, compression}")
    if (width, height, image_size) != (760, -560, 4 * 760 * 560):
        fail(f"{path}: {width} x {height}, {image_size} bytes")

    def pixel(x, y):
        at = 54 + 4 * (y * width + x)
        b, g, r, a = data[at:at + 4]
        if a != 255:
            fail(f"{path}: alpha {a} at {x},{y}")
        return (r, g, b)
    return pixel


def colours_in(pixel, x0, y0, x1, y1):
    return {pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)}


def check_frame(name, pixel):
    # The header's red title around (380, 46), and the dark stone background at the sides.
    if ALERT not in colours_in(pixel, 200, 30, 560, 64):
        fail(f"{name}: no red header text near (380, 46)")
    for x, y in ((10, 300), (740, 150), (20, 20)):
        if max(pixel(x, y)) > 60:
            fail(f"{name}: background at {x},{y} is {pixel(x, y)}, not dark")


start = read_bmp(f"{root}/start/start.bmp")
check_frame("start.bmp", start)
# The main button is disabled without a PIN: its face is (44, 44, 44).
if start(190, 321) != (44, 44, 44):
    fail(f"start.bmp: main button face {start(190, 321)}")

skan = read_bmp(f"{root}/auto/skan.bmp")
check_frame("skan.bmp", skan)
# The progress bar: black frame, then the inner rectangle in the bar's colours only (the
# grid lines darken them).
if skan(380, 439) != (0, 0, 0):
    fail(f"skan.bmp: progress bar frame {skan(380, 439)}")
inner = colours_in(skan, 142, 441, 618, 451)
plain = {BAR_BACK, BAR_FILL, BAR_TOP}
# A grid line is black at alpha 140 over a bar colour.
darkened = {tuple(round(v * (255 - 140) / 255) for v in c) for c in plain}


def bar_colour(c):
    return any(max(abs(a - b) for a, b in zip(c, known)) <= 2 for known in plain | darkened)


if not inner & plain or not all(bar_colour(c) for c in inner):
    fail(f"skan.bmp: progress bar colours {sorted(inner)[:10]}")

for name in ("auto", "upload"):
    wynik = read_bmp(f"{root}/{name}/wynik.bmp")
    check_frame(f"{name}/wynik.bmp", wynik)
    verdicts = colours_in(wynik, 180, 112, 580, 144) & {ALERT, AMBER, GREEN}
    if len(verdicts) != 1:
        fail(f"{name}/wynik.bmp: verdict colours {verdicts}")
    upload = colours_in(wynik, 100, 454, 660, 474)
    expected = (170, 170, 170) if name == "auto" else AMBER
    if expected not in upload:
        fail(f"{name}/wynik.bmp: upload line lacks {expected}")
print("shots ok")
