#!/usr/bin/python3
"""The Start screen at 200 % against the same screen at 100 %.

Usage: check_high_dpi_shots.py START_96.bmp START_192.bmp

The 192 DPI shot must be 1520 x 1120, and wherever the screen does not change by itself
(everything but the PIN field, whose caret blinks) each pixel of the 96 DPI shot must be
a 2 x 2 block of the same colour in it: the title's glyph rows among them, so the text is
the same pixel font drawn with whole-pixel blocks, not rasterised anew or stretched.
"""
import struct
import sys


def fail(message):
    sys.exit(f"FAIL: {message}")


def read_bmp(path):
    data = open(path, "rb").read()
    width, height = struct.unpack_from("<ii", data, 18)
    if data[:2] != b"BM" or height >= 0 or len(data) != 54 + 4 * width * -height:
        fail(f"{path}: not a complete top-down 32-bit BMP")
    height = -height
    rows = [data[54 + 4 * width * y:54 + 4 * width * (y + 1)] for y in range(height)]
    return width, height, rows


small_path, large_path = sys.argv[1:]
w1, h1, small = read_bmp(small_path)
w2, h2, large = read_bmp(large_path)
if (w1, h1) != (760, 560):
    fail(f"the 96 DPI shot is {w1} x {h1}")
if (w2, h2) != (1520, 1120):
    fail(f"the 192 DPI shot is {w2} x {h2}, not 1520 x 1120")

# The PIN field (its frame spans 250..510 x 190..244 at 100 %), where the caret blinks.
PIN_FIELD = (248, 188, 512, 246)


def doubled(row):
    return b"".join(row[4 * x:4 * x + 4] * 2 for x in range(len(row) // 4))


def in_pin_field(x, y):
    return PIN_FIELD[0] <= x < PIN_FIELD[2] and PIN_FIELD[1] <= y < PIN_FIELD[3]


# The title "CORVID ANTI-CHEAT" (46 points, centred at y 46): its rows must hold red text
# and match block for block.
title_rows = [y for y in range(24, 70) if b"\x40\x48\xff" in small[y][4 * 150:4 * 610]]
if len(title_rows) < 20:
    fail(f"no title glyph rows in the 96 DPI shot ({len(title_rows)})")

mismatched = []
for y in range(h1):
    want = doubled(small[y])
    for dy in (0, 1):
        got = large[2 * y + dy]
        if got == want:
            continue
        for x in range(w1):
            if in_pin_field(x, y):
                continue
            if got[8 * x:8 * x + 8] != want[8 * x:8 * x + 8]:
                mismatched.append((x, y))
                break
if mismatched:
    where = ", ".join(f"{x},{y}" for x, y in mismatched[:10])
    fail(f"{len(mismatched)} rows differ from the doubled 96 DPI shot; first pixels at {where}")
print(f"high-DPI shot ok: {len(title_rows)} title rows and the whole screen are the 96 DPI screen doubled")
