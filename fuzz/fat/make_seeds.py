#!/usr/bin/env python3
"""Turns FAT images into fuzz seeds: records of (u32 first sector, u16 count,
sectors) for every run of non-zero 512-byte sectors within the first 64 MiB."""
import struct
import sys


def convert(image_path, out_path):
    data = open(image_path, 'rb').read()[:64 << 20]
    out = bytearray()
    n = len(data) // 512
    s = 0
    while s < n:
        if data[s * 512:(s + 1) * 512].count(0) == 512:
            s += 1
            continue
        e = s
        while e < n and e - s < 0xFFFF and data[e * 512:(e + 1) * 512].count(0) != 512:
            e += 1
        out += struct.pack('<IH', s, e - s) + data[s * 512:e * 512]
        s = e
    open(out_path, 'wb').write(out)


if __name__ == '__main__':
    convert(sys.argv[1], sys.argv[2])
