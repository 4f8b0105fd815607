#!/usr/bin/env python3
"""Draws the viewer's PNG icons into src/viewer/web/ (run by hand when the mark changes).

The mark: a rounded square in a violet-to-teal gradient holding a white "q"
whose tail ends in a tick. Pure Python (zlib only), anti-aliased from signed
distances.
"""
import math
import os
import struct
import zlib

WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "viewer", "web")

TOP = (0x8B, 0x7D, 0xFF)
BOTTOM = (0x1F, 0xB8, 0xA8)


def rounded_square(x, y, r):
    # Signed distance to a square of half-size 0.5 centred at 0.5, corner radius r.
    qx = abs(x - 0.5) - (0.5 - r)
    qy = abs(y - 0.5) - (0.5 - r)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def segment(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t)


def glyph(x, y):
    # Distance to the white strokes: the bowl of the q, its stem and the tick.
    ring = abs(math.hypot(x - 0.45, y - 0.44) - 0.2)
    stem = segment(x, y, 0.65, 0.30, 0.65, 0.80)
    tick = segment(x, y, 0.65, 0.80, 0.80, 0.66)
    return min(ring, stem, tick) - 0.055


def coverage(d, px):
    return max(0.0, min(1.0, 0.5 - d / px))


def draw(width, height):
    size = min(width, height)
    ox = (width - size) / 2
    oy = (height - size) / 2
    px = 1.0 / size
    rows = []
    for j in range(height):
        row = bytearray([0])
        for i in range(width):
            x = (i + 0.5 - ox) / size
            y = (j + 0.5 - oy) / size
            a = coverage(rounded_square(x, y, 0.22), px)
            if a <= 0.0:
                row += b"\0\0\0\0"
                continue
            t = min(max(y, 0.0), 1.0)
            r, g, b = (TOP[k] + (BOTTOM[k] - TOP[k]) * t for k in range(3))
            w = coverage(glyph(x, y), px)
            r, g, b = (c + (255 - c) * w for c in (r, g, b))
            row += bytes((int(r + 0.5), int(g + 0.5), int(b + 0.5), int(a * 255 + 0.5)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    for name, (w, h) in {
        "favicon-16x16.png": (16, 16),
        "favicon-32x32.png": (32, 32),
        "favicon-48x48.png": (48, 48),
        "apple-touch-icon.png": (180, 180),
        "quarn-logo.png": (975, 978),
    }.items():
        with open(os.path.join(WEB, name), "wb") as f:
            f.write(png(w, h, draw(w, h)))


if __name__ == "__main__":
    main()
