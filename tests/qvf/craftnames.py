#!/usr/bin/env python3
# Rewrites long names in a plain FAT image: every long-name entry chain whose
# name is a key of the mapping gets the mapped name (of the same length, so
# the chain and the short-name checksum stay as they are).
#   craftnames.py IMAGE OLD=NEW-as-python-escapes...
import sys

def main():
    path = sys.argv[1]
    mapping = {}
    for arg in sys.argv[2:]:
        old, new = arg.split("=", 1)
        new = new.encode("latin-1").decode("unicode_escape")
        assert len(old) == len(new), (old, new)
        mapping[old] = new
    data = bytearray(open(path, "rb").read())
    slots = [(1, 5), (14, 6), (28, 2)]
    done = set()
    chain = []  # offsets of the long-name entries before a short entry
    for off in range(0, len(data) - 31, 32):
        if data[off + 11] == 0x0F and data[off] not in (0, 0xE5):
            chain.append(off)
            continue
        if chain:
            # chain holds the last part first; sequence 1 is the last entry.
            units = []
            for e in reversed(chain):
                for start, count in slots:
                    for i in range(count):
                        units.append(int.from_bytes(data[e + start + 2 * i:e + start + 2 * i + 2], "little"))
            name = ""
            for u in units:
                if u in (0, 0xFFFF):
                    break
                name += chr(u)
            if name in mapping:
                new = mapping[name]
                k = 0
                for e in reversed(chain):
                    for start, count in slots:
                        for i in range(count):
                            if k < len(new):
                                data[e + start + 2 * i:e + start + 2 * i + 2] = ord(new[k]).to_bytes(2, "little")
                            k += 1
                done.add(name)
            chain = []
    open(path, "wb").write(data)
    missing = set(mapping) - done
    if missing:
        sys.exit("names not found: " + ", ".join(sorted(missing)))

main()
