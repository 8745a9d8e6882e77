#!/usr/bin/env python3
"""Draws the explorer window's bitmaps and icons (toolbar strips, dialog
banners, status-pane icons, the program icon) as plain BMP and ICO files.
Run from this folder; the output is kept in git."""
import math
import struct

MAGENTA = (255, 0, 255)


class Canvas:
    def __init__(self, w, h, bg):
        self.w, self.h = w, h
        self.px = [[bg for _ in range(w)] for _ in range(h)]
        self.alpha = [[0 if bg is None else 255 for _ in range(w)] for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c
            self.alpha[y][x] = 255

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1) * 2
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dy in range(width):
                for dx in range(width):
                    self.put(int(round(x)) + dx, int(round(y)) + dy, c)

    def tri_up(self, cx, top, half, height, c):
        for i in range(height):
            w = int(half * i / max(height - 1, 1))
            for x in range(cx - w, cx + w + 1):
                self.put(x, top + i, c)

    def blit(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                if other.alpha[y][x]:
                    self.put(ox + x, oy + y, other.px[y][x])


def write_bmp(path, canvas):
    row = (canvas.w * 3 + 3) & ~3
    data = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        line = bytearray()
        for x in range(canvas.w):
            r, g, b = canvas.px[y][x]
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def ico_image(canvas):
    xor = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        for x in range(canvas.w):
            c = canvas.px[y][x] or (0, 0, 0)
            xor += bytes((c[2], c[1], c[0], canvas.alpha[y][x]))
    mask_row = ((canvas.w + 31) // 32) * 4
    mask = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        bits = bytearray(mask_row)
        for x in range(canvas.w):
            if not canvas.alpha[y][x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + xor + mask


def write_ico(path, canvases):
    images = [ico_image(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, img in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


# --- glyphs -----------------------------------------------------------------

def folder(c, x, y, col=(230, 180, 60), edge=(150, 110, 20)):
    c.rect(x + 1, y + 3, x + 8, y + 5, col)
    c.rect(x + 1, y + 5, x + 17, y + 16, col)
    c.frame(x + 1, y + 5, x + 17, y + 16, edge)


def document(c, x, y):
    c.rect(x + 3, y + 1, x + 15, y + 19, (255, 255, 255))
    c.frame(x + 3, y + 1, x + 15, y + 19, (90, 90, 110))
    for i in range(4):
        c.line(x + 6, y + 6 + 3 * i, x + 12, y + 6 + 3 * i, (120, 140, 200))


def plus(c, x, y, col=(30, 150, 40)):
    c.rect(x + 3, y, x + 5, y + 8, col)
    c.rect(x, y + 3, x + 8, y + 5, col)


def arrow_up(c, x, y, col=(30, 140, 60)):
    c.tri_up(x + 11, y + 2, 8, 9, col)
    c.rect(x + 8, y + 10, x + 14, y + 20, col)


def key(c, x, y, col):
    c.disc(x + 7, y + 12, 5, col)
    c.disc(x + 7, y + 12, 2, MAGENTA)
    c.rect(x + 11, y + 11, x + 21, y + 13, col)
    c.rect(x + 17, y + 13, x + 18, y + 17, col)
    c.rect(x + 20, y + 13, x + 21, y + 16, col)


def glyph(name):
    g = Canvas(24, 24, MAGENTA)
    if name == "up":
        folder(g, 2, 4)
        arrow_up(g, 4, 0)
    elif name == "extract":
        folder(g, 0, 6)
        g.line(10, 4, 20, 4, (30, 90, 200), 2)
        g.tri_up(20, 0, 0, 1, (30, 90, 200))
        g.line(18, 1, 22, 4, (30, 90, 200), 2)
        g.line(18, 7, 22, 4, (30, 90, 200), 2)
    elif name == "addfiles":
        document(g, 0, 1)
        plus(g, 14, 14)
    elif name == "addfolder":
        folder(g, 0, 2)
        plus(g, 14, 14)
    elif name == "delete":
        g.line(4, 4, 19, 19, (200, 30, 30), 3)
        g.line(19, 4, 4, 19, (200, 30, 30), 3)
    elif name == "views":
        for i in range(3):
            for j in range(3):
                g.rect(3 + 6 * i, 3 + 6 * j, 6 + 6 * i, 6 + 6 * j, (60, 90, 160))
    elif name == "password":
        key(g, 1, 0, (210, 170, 20))
    elif name == "ropassword":
        key(g, 1, 0, (60, 110, 200))
    elif name == "about":
        g.disc(11.5, 11.5, 10, (40, 90, 190))
        g.rect(10, 9, 13, 18, (255, 255, 255))
        g.rect(10, 4, 13, 6, (255, 255, 255))
    return g


def grey(c):
    out = Canvas(c.w, c.h, MAGENTA)
    for y in range(c.h):
        for x in range(c.w):
            p = c.px[y][x]
            if p != MAGENTA:
                v = int(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2])
                v = 128 + v // 3
                out.px[y][x] = (v, v, v)
    return out


ORDER = ["up", "extract", "addfiles", "addfolder", "delete", "views", "password", "ropassword", "about"]


def strip(glyphs):
    s = Canvas(24 * len(glyphs), 24, MAGENTA)
    for i, g in enumerate(glyphs):
        s.blit(g, 24 * i, 0)
    return s


def banner(w, h, title_col):
    b = Canvas(w, h, (255, 255, 255))
    for y in range(h):
        for x in range(w):
            t = x / w
            b.px[y][x] = (int(20 + 40 * t), int(50 + 90 * t), int(110 + 120 * t))
    # a padlock at the left
    b.rect(18, 20, 40, 40, (235, 190, 60))
    b.frame(18, 20, 40, 40, (120, 90, 20))
    for a in range(0, 181):
        r = math.radians(a)
        for rr in (7, 8):
            b.put(int(29 + rr * math.cos(r)), int(20 - rr * math.sin(r)), (220, 220, 230))
    b.rect(28, 27, 30, 33, (90, 60, 10))
    # stripes to the right
    for i in range(5):
        b.rect(60, 14 + 7 * i, 60 + (w - 90) * (5 - i) // 5, 16 + 7 * i, title_col)
    return b


def lock_icon(size, body, shackle_open):
    c = Canvas(size, size, None)
    s = size / 16.0
    c.rect(int(3 * s), int(7 * s), int(12 * s), int(14 * s), body)
    c.frame(int(3 * s), int(7 * s), int(12 * s), int(14 * s), (60, 60, 60))
    cx = 7.5 * s if not shackle_open else 10.5 * s
    for a in range(0, 181, 3):
        r = math.radians(a)
        for rr in (3.0 * s, 3.6 * s):
            c.put(int(cx + rr * math.cos(r)), int(6 * s - rr * math.sin(r)), (90, 90, 100))
    for y in range(int(6 * s), int(7 * s) + 1):
        c.put(int(cx - 3.3 * s), y, (90, 90, 100))
        if not shackle_open:
            c.put(int(cx + 3.3 * s), y, (90, 90, 100))
    c.rect(int(7 * s), int(9 * s), int(8 * s), int(12 * s), (40, 40, 40))
    return c


if __name__ == "__main__":
    glyphs = [glyph(n) for n in ORDER]
    write_bmp("toolbar.bmp", strip(glyphs))
    write_bmp("toolbar_disabled.bmp", strip([grey(g) for g in glyphs]))
    write_bmp("banner_password.bmp", banner(440, 56, (250, 250, 255)))
    write_bmp("banner_newpassword.bmp", banner(440, 56, (255, 230, 150)))
    # Status-pane images: 16x16 bitmaps on magenta, made into icons at run
    # time (icon resources of two scripts would clash in one program).
    for name, icon in (("readonly.bmp", lock_icon(16, (220, 60, 50), False)),
                       ("fullaccess.bmp", lock_icon(16, (60, 170, 70), True))):
        flat = Canvas(16, 16, MAGENTA)
        flat.blit(icon, 0, 0)
        write_bmp(name, flat)
