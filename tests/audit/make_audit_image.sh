#!/bin/sh
# The empty FAT16 volume that the audit log volume tests start from, made by
# mkfs.fat so that the volume is one a real tool produced.
set -eu
mkdir -p "$1"
rm -f "$1/fat.img"
mkfs.fat -C -F 16 -s 1 -S 512 -n AUDIT "$1/fat.img" 8192 >/dev/null
