#!/usr/bin/env python3
"""Draws the program's icons and writes them as PNG files into icons/.

Standard library only: shapes are rendered with 4 x 4 supersampling and written as
8-bit RGBA PNGs with zlib. Run it again after changing a drawing; the output is
deterministic, so unchanged drawings give unchanged files.
"""
import math
import os
import struct
import sys
import zlib

SUB = 4  # supersamples per pixel and axis


# ---------------------------------------------------------------- PNG writer
def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples of 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ---------------------------------------------------------------- shapes
# A shape is a function (x, y) -> bool in the icon's own coordinates; a paint is a
# colour, or a function (x, y) -> (r, g, b, a) for gradients.
def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def poly(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > y) != (yb > y):
                if x < xa + (y - ya) * (xb - xa) / (yb - ya):
                    hit = not hit
        return hit
    return inside


def vgradient(top, bottom, y0, y1):
    def paint(x, y):
        t = min(max((y - y0) / (y1 - y0), 0.0), 1.0)
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
    return paint


def hgradient(left, right, x0, x1):
    def paint(x, y):
        t = min(max((x - x0) / (x1 - x0), 0.0), 1.0)
        return tuple(round(a + (b - a) * t) for a, b in zip(left, right))
    return paint


def render(width, height, layers, scale=1.0):
    """layers: (shape, paint) pairs, painted in order with source-over blending.
    scale maps pixel coordinates to drawing coordinates (drawing = pixel * scale)."""
    rows = []
    offsets = [(i + 0.5) / SUB for i in range(SUB)]
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for oy in offsets:
                for ox in offsets:
                    x, y = (px + ox) * scale, (py + oy) * scale
                    r = g = b = a = 0.0
                    for shape, paint in layers:
                        if not shape(x, y):
                            continue
                        c = paint(x, y) if callable(paint) else paint
                        sa = (c[3] if len(c) > 3 else 255) / 255.0
                        r = c[0] * sa + r * (1 - sa)
                        g = c[1] * sa + g * (1 - sa)
                        b = c[2] * sa + b * (1 - sa)
                        a = sa + a * (1 - sa)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(min(255, round(acc[i] / n / alpha)) for i in range(3))
                           + (round(alpha * 255),))
        rows.append(row)
    return rows


# ---------------------------------------------------------------- drawings
OUTLINE_FOLDER = (150, 105, 20)
FOLDER_LIGHT = (255, 221, 110)
FOLDER_DARK = (240, 180, 50)


def folder_closed():
    return [
        (rrect(1, 2.5, 7.5, 6, 1), OUTLINE_FOLDER),
        (rrect(2, 3.5, 6.5, 6, 0.5), FOLDER_DARK),
        (rrect(1, 4.5, 15, 14, 1), OUTLINE_FOLDER),
        (rrect(2, 5.5, 14, 13, 0.5), vgradient(FOLDER_LIGHT, FOLDER_DARK, 5.5, 13)),
    ]


def folder_opened():
    return [
        (rrect(1, 2.5, 7.5, 6, 1), OUTLINE_FOLDER),
        (rrect(2, 3.5, 6.5, 6, 0.5), FOLDER_DARK),
        (rrect(1, 4.5, 14, 14, 1), OUTLINE_FOLDER),
        (rrect(2, 5.5, 13, 13, 0.5), (205, 150, 40)),
        (poly([(3.2, 7.5), (15.8, 7.5), (13.2, 14), (0.4, 14)]), OUTLINE_FOLDER),
        (poly([(4, 8.5), (14.4, 8.5), (12.5, 13), (2, 13)]),
         vgradient(FOLDER_LIGHT, FOLDER_DARK, 8.5, 13)),
    ]


def album():
    return [
        (rrect(1, 2, 15, 14, 1.2), (60, 70, 120)),
        (rrect(2, 3, 14, 13, 0.5), (250, 250, 245)),
        (rrect(3, 4, 13, 12, 0.3), vgradient((120, 180, 240), (200, 230, 255), 4, 12)),
        (circle(10.3, 6.4, 1.3), (255, 210, 60)),
        (poly([(3, 12), (6.5, 7), (9, 10.2), (10.5, 8.8), (13, 12)]), (70, 150, 70)),
    ]


def file_page():
    outline = (110, 110, 120)
    lines = [(poly([(5, y), (11.5, y), (11.5, y + 0.9), (5, y + 0.9)]), (170, 175, 190))
             for y in (7, 9, 11)]
    return [
        (poly([(2.5, 0.5), (10, 0.5), (13.5, 4), (13.5, 15.5), (2.5, 15.5)]), outline),
        (poly([(3.5, 1.5), (9.5, 1.5), (12.5, 4.5), (12.5, 14.5), (3.5, 14.5)]), (255, 255, 255)),
        (poly([(9.5, 1.2), (9.5, 4.5), (12.8, 4.5)]), (215, 218, 228)),
    ] + lines


def app_icon():
    # Drawn on a 48-unit grid: a blue tile with a white arrow rising out of a tray.
    white = (255, 255, 255)
    return [
        (rrect(1, 1, 47, 47, 9), (20, 70, 140)),
        (rrect(2.5, 2.5, 45.5, 45.5, 8), vgradient((70, 160, 235), (25, 95, 185), 2.5, 45.5)),
        (poly([(24, 6.5), (38, 21), (29.5, 21), (29.5, 32), (18.5, 32), (18.5, 21), (10, 21)]), white),
        (rrect(9, 35, 39, 41, 2), white),
    ]


# A 5 x 7 face for the title of the about page's header.
GLYPHS = {
    "D": ["1110.", "1..1.", "1...1", "1...1", "1...1", "1..1.", "1110."],
    "R": ["1111.", "1...1", "1...1", "1111.", "1.1..", "1..1.", "1...1"],
    "O": [".111.", "1...1", "1...1", "1...1", "1...1", "1...1", ".111."],
    "V": ["1...1", "1...1", "1...1", "1...1", ".1.1.", ".1.1.", "..1.."],
    "I": ["111", ".1.", ".1.", ".1.", ".1.", ".1.", "111"],
    "K": ["1...1", "1..1.", "1.1..", "11...", "1.1..", "1..1.", "1...1"],
}


def text_layers(text, x, y, cell, colour):
    layers = []
    for ch in text:
        glyph = GLYPHS[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "1":
                    x0, y0 = x + gx * cell, y + gy * cell
                    layers.append((rrect(x0, y0, x0 + cell, y0 + cell, 0), colour))
        x += (len(glyph[0]) + 1) * cell
    return layers


def help_head():
    w, h = 355, 55
    layers = [(rrect(0, 0, w, h, 0), hgradient((20, 70, 140), (60, 170, 220), 0, w)),
              (rrect(0, h - 3, w, h, 0), (255, 200, 60))]
    # The app tile, 44 px high, drawn from its 48-unit drawing.
    tile = app_icon()
    k = 44 / 48.0
    for shape, paint in tile:
        layers.append(((lambda s: lambda x, y: s((x - 6) / k, (y - 4) / k))(shape),
                       (lambda p: (lambda x, y: p((x - 6) / k, (y - 4) / k)) if callable(p) else p)(paint)))
    layers += text_layers("DROVIK", 64, 10, 4.5, (255, 255, 255))
    return w, h, layers


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(top, "icons")
    if len(sys.argv) > 1:
        out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for size in (16, 24, 32, 48):
        write_png(os.path.join(out, "AppIcon%d.png" % size), size, size,
                  render(size, size, app_icon(), 48.0 / size))
    for name, drawing in (("IconDirClosed", folder_closed), ("IconDirOpened", folder_opened),
                          ("IconAlbum", album), ("IconFile", file_page)):
        write_png(os.path.join(out, name + ".png"), 16, 16, render(16, 16, drawing()))
    w, h, layers = help_head()
    write_png(os.path.join(out, "help_head.png"), w, h, render(w, h, layers))


if __name__ == "__main__":
    main()
