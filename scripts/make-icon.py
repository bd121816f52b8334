#!/usr/bin/python3
"""Draws Velmora's icon (a recordable disc with a burn mark) as a 128x128 PNG."""
import math
import struct
import sys
import zlib

SIZE = 128


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    outer, hub, hole = 62, 20, 7
    if r > outer + 1 or r < hole - 1:
        return (0, 0, 0, 0)
    # anti-aliased edges
    alpha = min(1.0, outer + 1 - r, r - hole + 1)
    angle = math.atan2(dy, dx)
    if r < hub:
        base = (205, 210, 220)
    else:
        sheen = 0.5 + 0.5 * math.cos(2 * angle - 0.6)
        hue = (angle / (2 * math.pi) + 0.5 + r / 300) % 1.0
        rainbow = [int(255 * (0.5 + 0.5 * math.cos(2 * math.pi * (hue + k / 3)))) for k in range(3)]
        silver = 150 + 90 * sheen
        base = tuple(int(0.75 * silver + 0.25 * c) for c in rainbow)
        # the burn mark: a warm band of written tracks
        if 30 < r < 52 and -2.4 < angle < -0.2:
            base = (min(255, base[0] + 60), int(base[1] * 0.55), int(base[2] * 0.25))
    if abs(r - outer) < 1.2 or abs(r - hub) < 0.8:
        base = tuple(int(c * 0.6) for c in base)
    return base + (int(255 * max(0.0, alpha)),)


def png(path):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    png(sys.argv[1] if len(sys.argv) > 1 else "resources/velmora.png")
