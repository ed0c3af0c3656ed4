#!/usr/bin/env python3
"""Draws the program icon (a Sierpinski carpet attractor in 16 gray-blue levels) and
writes it as XPM images for the window and as PNG images for the desktop entry.
Run from the repository root: tools/make-icons.py"""
import struct
import zlib

PALETTE = [(round(20 + 13 * i * 0.6), round(30 + 13 * i * 0.8), round(60 + 12.3 * i)) for i in range(16)]


def level(x, y):
    """Gray level 0..15 of cell (x, y) of a 27 x 27 carpet: deeper holes are darker."""
    depth = 0
    size = 27
    while size >= 3:
        third = size // 3
        if (x // third) % 3 == 1 and (y // third) % 3 == 1:
            return 2 + 2 * depth
        x %= third
        y %= third
        size = third
        depth += 1
    return 15 - (x + y) % 3


def pixels(n):
    return [[level(x * 27 // n, y * 27 // n) for x in range(n)] for y in range(n)]


def xpm(name, n):
    chars = "abcdefghijklmnop"
    rows = pixels(n)
    lines = [f'"{n} {n} 16 1",']
    for i, (r, g, b) in enumerate(PALETTE):
        lines.append(f'"{chars[i]} c #{r:02X}{g:02X}{b:02X}",')
    for k, row in enumerate(rows):
        end = "," if k + 1 < n else ""
        lines.append('"' + "".join(chars[v] for v in row) + '"' + end)
    body = "\n".join(lines)
    return f"/* XPM */\nstatic const char* {name}[] = {{\n{body}\n}};\n"


def png(n):
    rows = pixels(n)
    raw = b"".join(b"\x00" + bytes(c for v in row for c in PALETTE[v]) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", n, n, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = "src/app/resources/"
    with open(out + "korvane32.xpm", "w") as f:
        f.write(xpm("korvane32_xpm", 32))
    with open(out + "korvane16.xpm", "w") as f:
        f.write(xpm("korvane16_xpm", 16))
    for n in (32, 48, 64):
        with open(out + f"korvane-{n}.png", "wb") as f:
            f.write(png(n))
