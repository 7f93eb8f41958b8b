#!/usr/bin/env python3
"""Draws the pages' icon: a white letter "C" on a dark navy rounded square, 32x32 8-bit RGBA PNG.

Prints the icon as a data URI; with --write it also puts that URI into the icon link of both pages.
Edges are smoothed by sampling each pixel on a 4x4 grid, so the letter reads cleanly at tab size.
"""
import base64
import math
import pathlib
import re
import struct
import sys
import zlib

SIZE = 32
NAVY = (0x11, 0x18, 0x27)
WHITE = (0xFF, 0xFF, 0xFF)
CORNER_RADIUS = 7.0
RING_OUTER = 10.5
RING_INNER = 6.2
OPENING_HALF_ANGLE = math.radians(42)  # the gap on the right that turns the ring into a C
SAMPLES = 4


def inside_rounded_square(x, y):
    r = CORNER_RADIUS
    cx = min(max(x, r), SIZE - r)
    cy = min(max(y, r), SIZE - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_letter(x, y):
    dx, dy = x - SIZE / 2, y - SIZE / 2
    distance = math.hypot(dx, dy)
    if not RING_INNER <= distance <= RING_OUTER:
        return False
    return abs(math.atan2(dy, dx)) > OPENING_HALF_ANGLE


def pixel(px, py):
    square = letter = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                square += 1
                if inside_letter(x, y):
                    letter += 1
    if square == 0:
        return (0, 0, 0, 0)
    mix = letter / square
    rgb = tuple(round(n + (w - n) * mix) for n, w in zip(NAVY, WHITE))
    return rgb + (round(255 * square / SAMPLES ** 2),)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def icon_png():
    rows = b"".join(b"\x00" + bytes(c for px in range(SIZE) for c in pixel(px, py)) for py in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def data_uri():
    return "data:image/png;base64," + base64.b64encode(icon_png()).decode("ascii")


def write_into_pages(uri):
    pages = pathlib.Path(__file__).resolve().parent.parent / "corvane_hub" / "pages"
    link = re.compile(r'(<link rel="icon" type="image/png" href=")[^"]*(")')
    for name in ("glance.html", "detail.html"):
        path = pages / name
        text = path.read_text(encoding="utf-8")
        updated, count = link.subn(lambda m: m.group(1) + uri + m.group(2), text)
        if count != 1:
            sys.exit(f"{path}: expected one icon link, found {count}")
        path.write_text(updated, encoding="utf-8")


if __name__ == "__main__":
    uri = data_uri()
    if "--write" in sys.argv[1:]:
        write_into_pages(uri)
    print(uri)
