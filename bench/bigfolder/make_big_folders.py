#!/usr/bin/env python3
"""Adds folders of many entries to a plaintext FAT32 image in one pass.

mcopy and `qvf put -R` create one file at a time, each looking the whole
folder through for its name first, so a folder of 20,000 entries takes them
minutes. This writes the folders' directory clusters, FAT chains and FSInfo
directly: for each COUNT given, a folder "bigCOUNT" in the root with COUNT
files named "Report N.txt" (N from 1, natural-order names of 1 to 5 digits,
written in a shuffled order so that a listing has to sort them), long names
with unique short names, one write time each, and every tenth file one
cluster of data (so sorting by size has work to do). fsck.fat -n and mdir
judge the result.

Usage: make_big_folders.py IMAGE COUNT [COUNT...]
"""
import random
import struct
import sys


def lfn_checksum(short11):
    s = 0
    for b in short11:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def lfn_slots(name, short11):
    units = list(name.encode("utf-16-le"))
    chars = [units[i] | (units[i + 1] << 8) for i in range(0, len(units), 2)]
    if len(chars) % 13:
        chars.append(0)
    while len(chars) % 13:
        chars.append(0xFFFF)
    n = len(chars) // 13
    csum = lfn_checksum(short11)
    slots = []
    for k in range(n, 0, -1):  # stored last part first
        part = chars[(k - 1) * 13:k * 13]
        e = bytearray(32)
        e[0] = k | (0x40 if k == n else 0)
        struct.pack_into("<5H", e, 1, *part[0:5])
        e[11] = 0x0F
        e[13] = csum
        struct.pack_into("<6H", e, 14, *part[5:11])
        struct.pack_into("<2H", e, 28, *part[11:13])
        slots.append(bytes(e))
    return slots


def short_entry(short11, attr, cluster, size, date, time):
    e = bytearray(32)
    e[0:11] = short11
    e[11] = attr
    struct.pack_into("<HHH", e, 14, time, date, date)  # creation time/date
    struct.pack_into("<H", e, 18, date)  # access date
    struct.pack_into("<H", e, 20, cluster >> 16)
    struct.pack_into("<HH", e, 22, time, date)
    struct.pack_into("<H", e, 26, cluster & 0xFFFF)
    struct.pack_into("<I", e, 28, size)
    return bytes(e)


def dos_time(i):
    # Spread over a few years, every value different within a day.
    day = i % 1400
    year, rest = 2015 + day // 336, day % 336
    date = ((year - 1980) << 9) | ((rest // 28 + 1) << 5) | (rest % 28 + 1)
    sec = (i * 7919) % 43200
    time = ((sec // 1800) << 11) | (((sec // 30) % 60) << 5) | ((sec % 60) // 2)
    return date, time


class Fat32:
    def __init__(self, img):
        self.img = img
        b = img
        self.bps = struct.unpack_from("<H", b, 11)[0]
        self.spc = b[13]
        self.reserved = struct.unpack_from("<H", b, 14)[0]
        self.nfats = b[16]
        if struct.unpack_from("<H", b, 22)[0] != 0:
            sys.exit("not a FAT32 image")
        self.fatsz = struct.unpack_from("<I", b, 36)[0]
        total = struct.unpack_from("<H", b, 19)[0] or struct.unpack_from("<I", b, 32)[0]
        self.root = struct.unpack_from("<I", b, 44)[0]
        self.fsinfo = struct.unpack_from("<H", b, 48)[0]
        self.data = self.reserved + self.nfats * self.fatsz
        self.cbytes = self.bps * self.spc
        self.nclusters = (total - self.data) // self.spc
        self.fat_off = self.reserved * self.bps
        self.next_free = 2

    def get(self, c):
        return struct.unpack_from("<I", self.img, self.fat_off + 4 * c)[0] & 0x0FFFFFFF

    def set(self, c, v):
        for k in range(self.nfats):
            off = self.fat_off + k * self.fatsz * self.bps + 4 * c
            old = struct.unpack_from("<I", self.img, off)[0]
            struct.pack_into("<I", self.img, off, (old & 0xF0000000) | v)

    def alloc(self, n):
        chain = []
        c = self.next_free
        while len(chain) < n:
            if c >= self.nclusters + 2:
                sys.exit("image full")
            if self.get(c) == 0:
                chain.append(c)
            c += 1
        self.next_free = c
        for a, b in zip(chain, chain[1:] + [None]):
            self.set(a, 0x0FFFFFF8 if b is None else b)
        for a in chain:
            off = self.coff(a)
            self.img[off:off + self.cbytes] = bytes(self.cbytes)
        return chain

    def coff(self, c):
        return (self.data + (c - 2) * self.spc) * self.bps

    def chain(self, c):
        out = []
        while 2 <= c < 0x0FFFFFF8:
            out.append(c)
            c = self.get(c)
        return out

    def write_dir(self, chain, blob):
        for k, c in enumerate(chain):
            part = blob[k * self.cbytes:(k + 1) * self.cbytes]
            off = self.coff(c)
            self.img[off:off + len(part)] = part

    def finish(self):
        free = sum(1 for c in range(2, self.nclusters + 2) if self.get(c) == 0)
        off = self.fsinfo * self.bps
        struct.pack_into("<II", self.img, off + 488, free, self.next_free)


def add_folder(fs, count, rng, serial):
    name = "big%d" % count
    short = ("BIG%d" % count).upper().ljust(8)[:8].encode() + b"   "
    date, time = dos_time(serial)
    files = []
    order = list(range(1, count + 1))
    rng.shuffle(order)
    for n in order:
        files.append(("Report %d.txt" % n, ("%08X" % n).encode() + b"TXT", n))
    nslots = 2 + sum(len(lfn_slots(f[0], f[1])) + 1 for f in files) + 1
    chain = fs.alloc((nslots * 32 + fs.cbytes - 1) // fs.cbytes)
    blob = bytearray()
    blob += short_entry(b".          ", 0x10, chain[0], 0, date, time)
    blob += short_entry(b"..         ", 0x10, 0, 0, date, time)
    for long_name, short11, n in files:
        d, t = dos_time(n)
        cluster, size = 0, 0
        if n % 10 == 0:
            cluster, size = fs.alloc(1)[0], 1 + (n * 37) % fs.cbytes
        for s in lfn_slots(long_name, short11):
            blob += s
        blob += short_entry(short11, 0x20, cluster, size, d, t)
    fs.write_dir(chain, blob)
    # The folder's own entry, in the root's first free slot.
    entry = lfn_slots(name, short) + [short_entry(short, 0x10, chain[0], 0, date, time)]
    root = fs.chain(fs.root)
    for c in root:
        off = fs.coff(c)
        for pos in range(0, fs.cbytes, 32):
            if fs.img[off + pos] == 0:
                if pos + 32 * len(entry) > fs.cbytes:
                    sys.exit("the root's first free slots cross a cluster")
                for k, e in enumerate(entry):
                    fs.img[off + pos + 32 * k:off + pos + 32 * (k + 1)] = e
                return
    sys.exit("no room in the root folder")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        img = bytearray(f.read())
    fs = Fat32(img)
    rng = random.Random(20000)
    for k, arg in enumerate(sys.argv[2:]):
        add_folder(fs, int(arg), rng, k)
    fs.finish()
    with open(sys.argv[1], "r+b") as f:
        f.write(img)


if __name__ == "__main__":
    main()
