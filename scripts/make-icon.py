#!/usr/bin/env python3
"""Draws the program's icon and writes assets/icon.png, assets/icon.ico and
the desktop icons under assets/linux/icons (hicolor sizes and an SVG).

The mark: a dark rounded square with an orange ring and a light dot, the
colours of the control bar. Plain Python (zlib), so it can be remade on any
machine: python3 scripts/make-icon.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "..", "assets")

BACKGROUND = (51, 51, 51)
ACCENT = (255, 102, 43)
LIGHT = (220, 220, 224)
SUPERSAMPLE = 4


def coverage_rounded_square(x, y, size, radius):
    # Distance outside a rounded square centred in [0, size).
    half = size / 2.0
    dx = max(abs(x - half) - (half - radius), 0.0)
    dy = max(abs(y - half) - (half - radius), 0.0)
    return math.hypot(dx, dy) <= radius


def pixel(x, y, size):
    """Straight-alpha RGBA of one sample."""
    if not coverage_rounded_square(x, y, size, size * 0.22):
        return (0, 0, 0, 0)
    c = size / 2.0
    r = math.hypot(x - c, y - c)
    if size * 0.26 <= r <= size * 0.36:
        return ACCENT + (255,)
    if r <= size * 0.12:
        return LIGHT + (255,)
    return BACKGROUND + (255,)


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = pixel(px + (sx + 0.5) / n, py + (sy + 0.5) / n, size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] > 0:
                rgb = [round(v / acc[3]) for v in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return rows


def png_bytes(size):
    rows = render(size)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(images):
    # ICO with PNG-compressed entries (supported since Windows Vista).
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, png in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return out + entries + data


HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
ICON_NAME = "app.zarvik.Zarvik"


def svg_text():
    # The same mark as render(), on a 256 unit canvas.
    size = 256
    c = size / 2
    ring = (size * 0.26 + size * 0.36) / 2
    width = size * 0.10

    def hex_of(rgb):
        return "#%02x%02x%02x" % rgb

    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
        '  <rect width="%d" height="%d" rx="%.2f" fill="%s"/>\n'
        '  <circle cx="%g" cy="%g" r="%.2f" fill="none" stroke="%s" stroke-width="%.2f"/>\n'
        '  <circle cx="%g" cy="%g" r="%.2f" fill="%s"/>\n'
        '</svg>\n'
        % (size, size, size, size, size, size, size * 0.22, hex_of(BACKGROUND),
           c, c, ring, hex_of(ACCENT), width, c, c, size * 0.12, hex_of(LIGHT)))


def write_desktop_icons(big):
    root = os.path.join(ASSETS, "linux", "icons")
    for size in HICOLOR_SIZES:
        folder = os.path.join(root, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ICON_NAME + ".png"), "wb") as f:
            f.write(big if size == 256 else png_bytes(size))
    folder = os.path.join(root, "scalable")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ICON_NAME + ".svg"), "w") as f:
        f.write(svg_text())


def main():
    os.makedirs(ASSETS, exist_ok=True)
    big = png_bytes(256)
    with open(os.path.join(ASSETS, "icon.png"), "wb") as f:
        f.write(big)
    images = [(s, png_bytes(s)) for s in (16, 32, 48)] + [(256, big)]
    with open(os.path.join(ASSETS, "icon.ico"), "wb") as f:
        f.write(ico_bytes(images))
    write_desktop_icons(big)


if __name__ == "__main__":
    main()
