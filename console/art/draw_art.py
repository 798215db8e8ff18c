#!/usr/bin/python3
"""Draws the console's artwork: the nine icons (16 to 128 pixels) and the LED picture sheet.

The pictures are described here as vector shapes in a unit square and rasterised with 4 x 4
samples per pixel, so every size is drawn from the same source. Run it after a change:
    console/art/draw_art.py console/art
It writes icon_<id>_<size>.png and led_sheet.png; the build embeds those files.
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 96, 128)


def write_png(path, width, height, rgba):
    raw = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def hexcolour(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


# Shapes: functions of (x, y) in the unit square answering whether the point is inside.
def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width, a0=None, a1=None):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        if a0 is None:
            return True
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return (a0 <= a <= a1) if a0 <= a1 else (a >= a0 or a <= a1)
    return inside


def ellipse_ring(cx, cy, rx, ry, width):
    def inside(x, y):
        outer = ((x - cx) / (rx + width / 2)) ** 2 + ((y - cy) / (ry + width / 2)) ** 2 <= 1
        inner = rx > width / 2 and ((x - cx) / (rx - width / 2)) ** 2 + ((y - cy) / (ry - width / 2)) ** 2 <= 1
        return outer and not inner
    return inside


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        if radius <= 0:
            return True
        qx = max(x0 + radius - x, 0, x - (x1 - radius))
        qy = max(y0 + radius - y, 0, y - (y1 - radius))
        return qx * qx + qy * qy <= radius * radius
    return inside


def line(xa, ya, xb, yb, width):
    def inside(x, y):
        dx, dy = xb - xa, yb - ya
        t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (xa + t * dx), y - (ya + t * dy)) <= width / 2
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def clipped(shape, clip):
    return lambda x, y: shape(x, y) and clip(x, y)


def gear(cx, cy, r, teeth):
    parts = [circle(cx, cy, r)]
    for k in range(teeth):
        a = 2 * math.pi * k / teeth
        ca, sa = math.cos(a), math.sin(a)
        w, l0, l1 = 0.07, r - 0.05, r + 0.11
        pts = [(cx + ca * l0 - sa * w, cy + sa * l0 + ca * w), (cx + ca * l1 - sa * w * 0.8, cy + sa * l1 + ca * w * 0.8),
               (cx + ca * l1 + sa * w * 0.8, cy + sa * l1 - ca * w * 0.8), (cx + ca * l0 + sa * w, cy + sa * l0 - ca * w)]
        parts.append(polygon(pts))
    return lambda x, y: any(p(x, y) for p in parts)


BLUE, DARK, WHITE = "#2f6fc4", "#1c3f73", "#ffffff"
GREEN, TEAL, GREY, GOLD = "#2e9d45", "#1f8a8a", "#6b7480", "#e0a526"


def globe():
    return [(circle(0.5, 0.5, 0.4), BLUE),
            (ring(0.5, 0.5, 0.4, 0.05), DARK),
            (ellipse_ring(0.5, 0.5, 0.17, 0.4, 0.05), WHITE),
            (clipped(line(0.1, 0.5, 0.9, 0.5, 0.05), circle(0.5, 0.5, 0.38)), WHITE),
            (clipped(line(0.1, 0.32, 0.9, 0.32, 0.04), circle(0.5, 0.5, 0.38)), WHITE),
            (clipped(line(0.1, 0.68, 0.9, 0.68, 0.04), circle(0.5, 0.5, 0.38)), WHITE)]


def person(colour):
    return [(circle(0.5, 0.3, 0.17), colour),
            (clipped(circle(0.5, 0.95, 0.38), rect(0, 0.5, 1, 0.9)), colour),
            (ring(0.5, 0.3, 0.17, 0.03), DARK)]


def plus_badge():
    return [(circle(0.76, 0.76, 0.22), GREEN),
            (ring(0.76, 0.76, 0.22, 0.03), WHITE),
            (line(0.76, 0.64, 0.76, 0.88, 0.07), WHITE),
            (line(0.64, 0.76, 0.88, 0.76, 0.07), WHITE)]


def question_mark():
    return [(circle(0.5, 0.5, 0.44), BLUE),
            (ring(0.5, 0.5, 0.44, 0.04), DARK),
            (ring(0.5, 0.38, 0.15, 0.09, 300, 200), WHITE),
            (line(0.5, 0.53, 0.5, 0.62, 0.09), WHITE),
            (circle(0.5, 0.76, 0.06), WHITE)]


ICONS = {
    128: [(rect(0.04, 0.04, 0.96, 0.96, 0.18), BLUE),
          (rect(0.16, 0.3, 0.78, 0.74, 0.03), WHITE),
          (line(0.17, 0.32, 0.47, 0.56, 0.045), DARK),
          (line(0.77, 0.32, 0.47, 0.56, 0.045), DARK),
          (polygon([(0.6, 0.86), (0.7, 0.56), (0.9, 0.1), (0.93, 0.14), (0.78, 0.6)]), GOLD),
          (line(0.6, 0.86, 0.86, 0.2, 0.02), DARK)],
    132: [(rect(0.18, 0.06, 0.82, 0.94, 0.05), GREY),
          (rect(0.22, 0.1, 0.78, 0.9, 0.03), WHITE)]
         + [(line(0.3, y, 0.7, y, 0.05), BLUE) for y in (0.26, 0.4, 0.54, 0.68)],
    148: [(gear(0.5, 0.5, 0.3, 8), GREY),
          (circle(0.5, 0.5, 0.13), WHITE),
          (ring(0.5, 0.5, 0.13, 0.04), DARK)],
    156: globe(),
    157: person(TEAL),
    174: [(rect(0.08, 0.12, 0.92, 0.8, 0.05), DARK),
          (rect(0.12, 0.24, 0.88, 0.76, 0.02), WHITE),
          (polygon([(0.32, 0.42), (0.68, 0.42), (0.5, 0.66)]), BLUE),
          (rect(0.24, 0.86, 0.76, 0.94, 0.02), BLUE)],
    175: question_mark(),
    181: person(TEAL) + plus_badge(),
    182: globe() + plus_badge(),
}


def render(shapes, size, samples=4):
    out = bytearray(size * size * 4)
    step = 1.0 / (size * samples)
    colours = [(s, hexcolour(c)) for s, c in shapes]
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px * samples + sx + 0.5) * step
                    y = (py * samples + sy + 0.5) * step
                    r = g = b = a = 0.0
                    for shape, (cr, cg, cb, ca) in colours:
                        if shape(x, y):
                            fa = ca / 255.0
                            r, g, b = cr * fa + r * (1 - fa), cg * fa + g * (1 - fa), cb * fa + b * (1 - fa)
                            a = fa + a * (1 - fa)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            i = (py * size + px) * 4
            alpha = acc[3] / n
            if alpha > 0:
                out[i:i + 4] = bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                                      round(alpha * 255)))
    return out


# The LED sheet: columns lit, dark, grey; rows red, green, yellow, blue round, then the same square.
# Hard edges on magenta (the transparent colour), so no pink fringe appears around a light.
LED_COLOURS = [((0xFF, 0x30, 0x30), (0x70, 0x10, 0x10)), ((0x30, 0xF0, 0x40), (0x10, 0x60, 0x18)),
               ((0xFF, 0xE0, 0x30), (0x70, 0x60, 0x10)), ((0x40, 0x80, 0xFF), (0x10, 0x28, 0x70))]


def led_sheet():
    width, height = 48, 128
    out = bytearray()
    for y in range(height):
        for x in range(width):
            col, row = x // 16, y // 16
            cx, cy = x % 16 + 0.5, y % 16 + 0.5
            square = row >= 4
            lit, dark = LED_COLOURS[row % 4]
            base = (lit, dark, (0x90, 0x90, 0x90))[col]
            if square:
                inside, rim = 2 <= cx <= 14 and 2 <= cy <= 14, not (3 <= cx <= 13 and 3 <= cy <= 13)
            else:
                d = math.hypot(cx - 8, cy - 8)
                inside, rim = d <= 6.5, d > 5.5
            if not inside:
                out += bytes((0xFF, 0x00, 0xFF, 0xFF))
                continue
            colour = (0x30, 0x30, 0x30) if rim else base
            if not rim and col == 0 and math.hypot(cx - 6, cy - 6) <= 1.6:
                colour = (0xFF, 0xFF, 0xFF)
            out += bytes(colour + (0xFF,))
    return width, height, out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for icon_id, shapes in ICONS.items():
        for size in SIZES:
            write_png(os.path.join(folder, "icon_%d_%d.png" % (icon_id, size)), size, size, render(shapes, size))
    width, height, pixels = led_sheet()
    write_png(os.path.join(folder, "led_sheet.png"), width, height, pixels)


if __name__ == "__main__":
    main()
