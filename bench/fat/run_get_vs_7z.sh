#!/bin/sh
# Extraction as a whole program: `qvf get` of one big file from an encrypted
# medium against `7z x` of the same file from the same volume in plaintext
# (the medium's decrypted volume, taken through `qvf mount --raw`). Both run
# as processes writing a fresh output file (removed before every run), in
# alternating rounds. Prints every round and the median ratio (goal: at most
# 1.2). fat_bench times the engine in-process; this one counts what a user
# waits for: start, unlock, lock, the audit record and the host writes.
#
# Builds an optimised qvf (no sanitizers) first. Needs 7z, and a usable
# /dev/fuse for the plaintext image.
# Usage: bench/fat/run_get_vs_7z.sh [work folder] [file MiB] [rounds]
# QVF=path/to/qvf uses that program instead of building one.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v 7z >/dev/null || { echo "7z is not installed (p7zip-full)"; exit 1; }
. "$here/bench/bench_common.sh"
qvf=${QVF:-}
if [ -z "$qvf" ]; then
  bench_build fat-bench qvf
  qvf="$bench_dir/tools/qvf"
fi
mib=${2:-300}
rounds=${3:-3}
bench_mount=raw
bench_work qvf-get-7z "${1:-}"
"$qvf" create med --size $((mib + 100))M --fat 32 --password-file pw >/dev/null
head -c $((mib * 1048576)) /dev/urandom >file.bin
"$qvf" put file.bin med:/ --password-file pw -q

# The same volume in plaintext.
mkdir raw
"$qvf" mount --raw --read-only -f med raw --password-file pw &
mpid=$!
bench_mounted raw "qvf mount --raw"
cp raw/volume.img plain.img
fusermount3 -u raw
wait "$mpid"
mpid=
7z l plain.img file.bin | grep -q ' file.bin$' || { echo "7z does not list the file in the plaintext image"; exit 1; }

now() { date +%s.%N; }
median() { grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mkdir out7z
ratios=""
printf 'file: %s MiB, %s rounds; load before: %s\n' "$mib" "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ "$r" -le "$rounds" ]; do
  rm -f got.bin out7z/file.bin
  sync
  t0=$(now); "$qvf" get med:/file.bin got.bin --password-file pw -q; t1=$(now)
  get=$(echo "$t1 - $t0" | bc)
  sync
  t0=$(now); 7z x -y -bd -oout7z plain.img file.bin >/dev/null; t1=$(now)
  sz=$(echo "$t1 - $t0" | bc)
  cmp -s file.bin got.bin || { echo "qvf get gave other bytes"; exit 1; }
  cmp -s file.bin out7z/file.bin || { echo "7z gave other bytes"; exit 1; }
  ratio=$(echo "$get / $sz" | bc -l)
  ratios="$ratios $ratio"
  printf 'round %s: qvf get %6.2f s   7z x %6.2f s   ratio %.2f   load %s\n' "$r" "$get" "$sz" "$ratio" \
    "$(cut -d' ' -f1 /proc/loadavg)"
  r=$((r + 1))
done
printf 'median ratio (qvf get / 7z x): %.2f   goal: at most 1.20\n' "$(echo "$ratios" | tr ' ' '\n' | median)"
