#!/bin/sh
# qvf mount against the direct commands on the FAT benchmark's 300 MiB file:
# cp into the mount against qvf put, cp out of the mount against qvf get.
# Prints the times and the ratios (goal: within 1.3x, FUSE's own cost only).
# Builds an optimised qvf (no sanitizers) first. Needs a usable /dev/fuse.
# Usage: bench/mount/run_mount_bench.sh [work folder] [file MiB]
# QVF=path/to/qvf uses that program instead of building one.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
qvf=${QVF:-}
if [ -z "$qvf" ]; then
  build="$here/build/mount-bench"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target qvf -j2 >/dev/null
  qvf="$build/tools/qvf"
fi
mib=${2:-300}
work=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/qvf-mount-bench-XXXXXX")
trap 'set +e; fusermount3 -u -q "$work/mnt" 2>/dev/null; sleep 1; rm -rf "$work" || true' EXIT INT TERM
cd "$work"
printf 'bench-pass\n' >pw
"$qvf" create med --size $((2 * mib + 100))M --fat 32 --password-file pw >/dev/null
head -c $((mib * 1048576)) /dev/urandom >file.bin
mkdir mnt
now() { date +%s.%N; }
# waits until the mount process has released the medium
released() {
  while [ "$(python3 "$here/tests/qvf/lockprobe.py" med/DVRem.qvf)" != none ]; do sleep 0.1; done
}
sync

t0=$(now); "$qvf" put file.bin med:/ --password-file pw -q; t1=$(now)
put=$(echo "$t1 - $t0" | bc)
"$qvf" mount med mnt --password-file pw
t0=$(now); cp file.bin mnt/copy.bin; fusermount3 -u mnt; released; t1=$(now)
cpin=$(echo "$t1 - $t0" | bc)

t0=$(now); "$qvf" get med:/file.bin got.bin --password-file pw -q; t1=$(now)
get=$(echo "$t1 - $t0" | bc)
rm -f got.bin
"$qvf" mount med mnt --password-file pw
t0=$(now); cp mnt/copy.bin got.bin; t1=$(now)
cpout=$(echo "$t1 - $t0" | bc)
fusermount3 -u mnt
released
cmp -s file.bin got.bin || { echo "copy out of the mount differs"; exit 1; }

printf 'file: %s MiB\n' "$mib"
printf 'into the medium:  qvf put %6.2f s   cp into mount %6.2f s   ratio %.2f\n' "$put" "$cpin" "$(echo "$cpin / $put" | bc -l)"
printf 'out of the medium: qvf get %6.2f s   cp out of mount %6.2f s   ratio %.2f\n' "$get" "$cpout" "$(echo "$cpout / $get" | bc -l)"
echo "goal: ratios at most 1.30 (the unmount, which writes the log and the volume, is counted with cp in)"
