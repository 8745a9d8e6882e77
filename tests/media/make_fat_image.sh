#!/bin/sh
# Builds the FAT image that the container tests wrap: made by mkfs.fat and
# filled by mcopy, so the volume is one that real tools produced.
set -eu
out="$1"
mkdir -p "$out"
img="$out/fat.img"
tmp="$out/files"
rm -rf "$img" "$tmp"
mkdir -p "$tmp"
mkfs.fat -C -n QVFTEST -S 512 "$img" 4096 >/dev/null
head -c 700001 /dev/urandom >"$tmp/random.bin"
printf 'quarterly figures\r\n' >"$tmp/q3.txt"
seq 1 20000 >"$tmp/numbers.txt"
export MTOOLS_SKIP_CHECK=1
mmd -i "$img" ::/Reports
mcopy -i "$img" "$tmp/random.bin" ::/random.bin
mcopy -i "$img" "$tmp/q3.txt" ::/Reports/q3.txt
mcopy -i "$img" "$tmp/numbers.txt" "::/Reports/A long file name.txt"
rm -rf "$tmp"
