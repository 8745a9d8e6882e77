#!/usr/bin/env python3
"""Draws the program's icon (a USB stick with a padlock) into ../QVFExplorer.ico.

Pure Python: every size is rendered from the same vector description with 4x4
supersampling and stored as a 32-bit DIB with an alpha channel.
"""
import os
import struct


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(x, y):
    """Colour (r, g, b, a) of the point (x, y) in a 0..1 square, or None."""
    # Padlock body and shackle in front (gold).
    if inside_round_rect(x, y, 0.50, 0.56, 0.94, 0.94, 0.06):
        if (x - 0.72) ** 2 + (y - 0.71) ** 2 <= 0.045 ** 2 or (0.705 <= x <= 0.735 and 0.71 <= y <= 0.84):
            return (70, 45, 0, 255)  # keyhole
        t = (y - 0.56) / 0.38
        return (int(250 - 40 * t), int(200 - 50 * t), int(40 - 20 * t), 255)
    d = ((x - 0.72) ** 2 + (y - 0.56) ** 2) ** 0.5
    if y <= 0.58 and 0.115 <= d <= 0.175:
        return (120, 125, 135, 255)  # shackle
    # Stick body (blue), tilted look through a lighter top edge.
    if inside_round_rect(x, y, 0.14, 0.30, 0.62, 0.96, 0.08):
        t = (y - 0.30) / 0.66
        edge = x < 0.20
        return (int(40 + (40 if edge else 0)), int(90 - 30 * t + (40 if edge else 0)), int(200 - 50 * t), 255)
    # Connector (silver) with two contact holes.
    if 0.22 <= x <= 0.54 and 0.06 <= y <= 0.31:
        if 0.13 <= y <= 0.19 and (0.28 <= x <= 0.34 or 0.42 <= x <= 0.48):
            return (60, 60, 70, 255)
        return (200, 205, 215, 255)
    return None


def render(size):
    px = []
    ss = 4
    for row in range(size):
        line = []
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((col + (sx + 0.5) / ss) / size, (row + (sy + 0.5) / ss) / size)
                    if c:
                        acc[0] += c[0] * c[3]
                        acc[1] += c[1] * c[3]
                        acc[2] += c[2] * c[3]
                        acc[3] += c[3]
            a = acc[3] / (ss * ss)
            if acc[3]:
                line.append((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], int(a)))
            else:
                line.append((0, 0, 0, 0))
        px.append(line)
    return px


def dib(size, px):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = bytearray()
    for row in reversed(px):
        for r, g, b, a in row:
            data += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(px):
        bits = bytearray(mask_stride)
        for col, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + bytes(data) + bytes(mask)


def main():
    sizes = [16, 24, 32, 48]
    images = [dib(s, render(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    for img in images:
        out += img
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "QVFExplorer.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
