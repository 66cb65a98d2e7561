#!/usr/bin/env python3
"""Draws Kestro's toolbar images (resource_wdr/MainBitmapsFunc_<n>.png, 24 x 24) and
the window icon (res/cang32x32.ico, 32 x 32) with the standard library only.

Shapes are drawn at 4x and averaged down, so edges are smooth.
Usage: python3 scripts/draw_icons.py   (from anywhere; writes into the source tree)
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SS = 4  # supersampling factor


class Canvas:
    def __init__(self, size):
        self.size = size
        self.n = size * SS
        self.px = [[(0, 0, 0, 0)] * self.n for _ in range(self.n)]

    def _blend(self, x, y, colour):
        if 0 <= x < self.n and 0 <= y < self.n:
            r, g, b, a = colour
            dr, dg, db, da = self.px[y][x]
            fa = a / 255.0
            oa = fa + da / 255.0 * (1 - fa)
            if oa <= 0:
                return
            mix = lambda s, d: (s * fa + d * (da / 255.0) * (1 - fa)) / oa
            self.px[y][x] = (mix(r, dr), mix(g, dg), mix(b, db), oa * 255)

    def fill(self, inside, colour):
        for y in range(self.n):
            for x in range(self.n):
                if inside((x + 0.5) / SS, (y + 0.5) / SS):
                    self._blend(x, y, colour)

    def rect(self, x0, y0, x1, y1, colour, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
        self.fill(inside, colour)

    def circle(self, cx, cy, r, colour, inner=0.0):
        self.fill(lambda x, y: inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2, colour)

    def polygon(self, points, colour):
        def inside(x, y):
            hit = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit
        self.fill(inside, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        def inside(x, y):
            dx, dy = x1 - x0, y1 - y0
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
            return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= (width / 2) ** 2
        self.fill(inside, colour)

    def pixels(self):
        out = []
        for y in range(self.size):
            row = []
            for x in range(self.size):
                acc = [0.0] * 4
                for sy in range(SS):
                    for sx in range(SS):
                        r, g, b, a = self.px[y * SS + sy][x * SS + sx]
                        acc[0] += r * a
                        acc[1] += g * a
                        acc[2] += b * a
                        acc[3] += a
                alpha = acc[3] / (SS * SS)
                if acc[3] > 0:
                    row.append(tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(alpha)),))
                else:
                    row.append((0, 0, 0, 0))
            out.append(row)
        return out


def write_png(path, pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_ico(path, pixels):
    """A one-image ICO holding a 32-bit BMP (BGRA rows bottom-up plus an AND mask)."""
    size = len(pixels)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(pixels):
        bits = 0
        data = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                data[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(data)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22) + image
    with open(path, "wb") as f:
        f.write(ico)


NAVY = (31, 58, 120, 255)
BLUE = (52, 120, 206, 255)
GREEN = (46, 140, 60, 255)
RED = (200, 40, 40, 255)
GOLD = (222, 170, 40, 255)
FOLDER = (240, 196, 80, 255)
FOLDER_DARK = (196, 146, 40, 255)
PAPER = (250, 250, 250, 255)
GREY = (110, 110, 110, 255)
WHITE = (255, 255, 255, 255)


def document(c):
    c.polygon([(5, 2), (15, 2), (19, 6), (19, 22), (5, 22)], GREY)
    c.polygon([(6, 3), (14.5, 3), (18, 6.5), (18, 21), (6, 21)], PAPER)
    for y in (9, 12, 15, 18):
        c.line(8, y, 16, y, 1, (170, 170, 170, 255))


def tray(c, colour):
    c.rect(3, 16, 21, 22, colour, 1.5)
    c.rect(5, 16, 19, 19, WHITE)


def download(c):  # 1: arrow down into a tray
    tray(c, GREY)
    c.rect(10, 2, 14, 11, GREEN)
    c.polygon([(5.5, 10), (18.5, 10), (12, 17.5)], GREEN)


def delete(c):  # 2: red cross
    c.line(5, 5, 19, 19, 4, RED)
    c.line(19, 5, 5, 19, 4, RED)


def folder_shape(c):
    c.polygon([(2, 6), (9, 6), (11, 8), (22, 8), (22, 20), (2, 20)], FOLDER_DARK)
    c.rect(2, 9.5, 22, 20, FOLDER, 1)


def new_folder(c):  # 3: folder with a green plus
    folder_shape(c)
    c.circle(17, 16, 6, WHITE)
    c.circle(17, 16, 5, GREEN)
    c.rect(16, 12.5, 18, 19.5, WHITE)
    c.rect(13.5, 15, 20.5, 17, WHITE)


def login(c):  # 4: a gold key
    c.circle(8, 12, 6, GOLD, inner=2.2)
    c.rect(13, 10.5, 22, 13.5, GOLD)
    c.rect(17, 13.5, 19, 17, GOLD)
    c.rect(20, 13.5, 22, 16, GOLD)


def upload(c):  # 6: arrow up out of a tray
    tray(c, GREY)
    c.rect(10, 7, 14, 15, BLUE)
    c.polygon([(5.5, 8), (18.5, 8), (12, 1)], BLUE)


# A 5 x 7 question mark, each cell one pixel-square of 2 units.
QUESTION = ["01110", "10001", "00001", "00110", "00100", "00000", "00100"]


def help_icon(c):  # 7: blue circle with a question mark
    c.circle(12, 12, 10.5, NAVY)
    c.circle(12, 12, 9.5, BLUE)
    for row, bits in enumerate(QUESTION):
        for col, bit in enumerate(bits):
            if bit == "1":
                c.rect(7 + col * 2, 5 + row * 2, 9 + col * 2, 7 + row * 2, WHITE)


def person(c, cx, top, scale, colour):
    c.circle(cx, top + 3 * scale, 3 * scale, colour)
    c.rect(cx - 5 * scale, top + 7 * scale, cx + 5 * scale, top + 14 * scale, colour, 3 * scale)


def group(c):  # 10: three people
    person(c, 6, 4, 0.8, (120, 160, 220, 255))
    person(c, 18, 4, 0.8, (120, 160, 220, 255))
    person(c, 12, 7, 1.0, NAVY)


DRAWINGS = {0: document, 1: download, 2: delete, 3: new_folder, 4: login, 5: document, 6: upload,
            7: help_icon, 8: document, 9: document, 10: group}


def app_icon():
    """32 x 32: a folder with an envelope in front of it."""
    c = Canvas(32)
    c.polygon([(2, 7), (12, 7), (15, 10), (30, 10), (30, 27), (2, 27)], FOLDER_DARK)
    c.rect(2, 12, 30, 27, FOLDER, 1.5)
    c.rect(9, 15, 27, 29, NAVY, 1)
    c.rect(10, 16, 26, 28, WHITE)
    c.line(10.5, 16.5, 18, 23, 1.5, NAVY)
    c.line(25.5, 16.5, 18, 23, 1.5, NAVY)
    return c.pixels()


def main():
    out = os.path.join(ROOT, "resource_wdr")
    os.makedirs(out, exist_ok=True)
    for index, draw in DRAWINGS.items():
        c = Canvas(24)
        draw(c)
        write_png(os.path.join(out, "MainBitmapsFunc_%d.png" % index), c.pixels())
    os.makedirs(os.path.join(ROOT, "res"), exist_ok=True)
    write_ico(os.path.join(ROOT, "res", "cang32x32.ico"), app_icon())
    write_png(os.path.join(ROOT, "res", "cang32x32.png"), app_icon())


if __name__ == "__main__":
    main()
