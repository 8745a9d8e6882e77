#!/bin/sh
# qvf mount against the direct commands on one big file, in alternating
# rounds: cp into the mount against qvf put, cp out of the mount against
# qvf get. Prints every round and the median ratios (goal: within 1.3x,
# FUSE's own cost only).
#
# What is timed:
# - qvf put and qvf get: the whole process (unlock and lock included).
# - cp into the mount: cp, the unmount and the end of the mount process,
#   which closes what is open and writes the audit log and the volume; the
#   data is then on the medium as it is when qvf put returns. The mount runs
#   in the foreground (-f) under this script, so its end is waited for
#   exactly, without polling. The unlock happens before the clock starts.
# - cp out of the mount: cp alone (reading changes nothing to wait for).
# - The floor, in the same rounds: cp of the same file out of
#   mount_floor_fs (bench/mount/MountFloorFs.cpp, the file served from
#   memory with the mount's own FUSE settings) against a plain cp of it. Its
#   ratio is what FUSE itself costs on this kernel; cp out of the mount
#   against cp out of the floor shows what is left to the mount.
#
# Builds an optimised qvf (no sanitizers) first. Needs a usable /dev/fuse.
# Usage: bench/mount/run_mount_bench.sh [work folder] [file MiB] [rounds]
# QVF=path/to/qvf and FLOOR=path/to/mount_floor_fs use those programs
# instead of building them (absolute paths).
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/bench/bench_common.sh"
qvf=${QVF:-}
if [ -z "$qvf" ]; then
  bench_build mount-bench qvf mount_floor_fs
  qvf="$bench_dir/tools/qvf"
  floor="$bench_dir/bench/mount/mount_floor_fs"
fi
floor=${FLOOR:-${floor:-}}
[ -n "$floor" ] || { echo "with QVF set, FLOOR=path/to/mount_floor_fs is needed too"; exit 2; }
mib=${2:-300}
rounds=${3:-3}
bench_mount=mnt
bench_work qvf-mount-bench "${1:-}"
"$qvf" create med --size $((2 * mib + 100))M --fat 32 --password-file pw >/dev/null
head -c $((mib * 1048576)) /dev/urandom >file.bin
mkdir mnt
now() { date +%s.%N; }
# Starts the mount in the foreground of a background job; returns once the
# folder is mounted.
mount_medium() {
  "$qvf" mount -f med mnt --password-file pw &
  mpid=$!
  bench_mounted mnt "qvf mount"
}
# Unmounts and waits for the mount process to have written everything.
unmount_medium() {
  fusermount3 -u mnt
  wait "$mpid" || { echo "qvf mount ended with an error"; exit 1; }
  mpid=
}
median() { grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The floor: mounted like the medium, its file loaded before it serves.
mount_floor() {
  "$floor" "$work/file.bin" mnt &
  mpid=$!
  while ! [ -e mnt/file.bin ]; do
    kill -0 "$mpid" 2>/dev/null || { echo "mount_floor_fs failed"; exit 1; }
    sleep 0.05
  done
}

ratios_in=""
ratios_out=""
ratios_floor=""
ratios_vs_floor=""
printf 'file: %s MiB, %s rounds; load before: %s\n' "$mib" "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ "$r" -le "$rounds" ]; do
  "$qvf" rm med:/file.bin med:/copy.bin --password-file pw >/dev/null 2>&1 || true
  sync
  t0=$(now); "$qvf" put file.bin med:/ --password-file pw -q; t1=$(now)
  put=$(echo "$t1 - $t0" | bc)
  mount_medium
  t0=$(now); cp file.bin mnt/copy.bin; unmount_medium; t1=$(now)
  cpin=$(echo "$t1 - $t0" | bc)

  rm -f got.bin
  t0=$(now); "$qvf" get med:/file.bin got.bin --password-file pw -q; t1=$(now)
  get=$(echo "$t1 - $t0" | bc)
  rm -f got.bin
  mount_medium
  t0=$(now); cp mnt/copy.bin got.bin; t1=$(now)
  cpout=$(echo "$t1 - $t0" | bc)
  unmount_medium
  cmp -s file.bin got.bin || { echo "copy out of the mount differs"; exit 1; }
  rm -f got.bin

  t0=$(now); cp file.bin got.bin; t1=$(now)
  plain=$(echo "$t1 - $t0" | bc)
  rm -f got.bin
  mount_floor
  t0=$(now); cp mnt/file.bin got.bin; t1=$(now)
  cpfloor=$(echo "$t1 - $t0" | bc)
  unmount_medium
  rm -f got.bin
  rfloor=$(echo "$cpfloor / $plain" | bc -l)
  rvs=$(echo "$cpout / $cpfloor" | bc -l)
  ratios_floor="$ratios_floor $rfloor"
  ratios_vs_floor="$ratios_vs_floor $rvs"

  rin=$(echo "$cpin / $put" | bc -l)
  rout=$(echo "$cpout / $get" | bc -l)
  ratios_in="$ratios_in $rin"
  ratios_out="$ratios_out $rout"
  printf 'round %s: qvf put %6.2f s  cp in %6.2f s  (%.2fx)   qvf get %6.2f s  cp out %6.2f s  (%.2fx)   load %s\n' \
    "$r" "$put" "$cpin" "$rin" "$get" "$cpout" "$rout" "$(cut -d' ' -f1 /proc/loadavg)"
  printf '         plain cp %6.2f s  cp out of the floor %6.2f s  (%.2fx)   cp out of the mount / of the floor: %.2fx\n' \
    "$plain" "$cpfloor" "$rfloor" "$rvs"
  r=$((r + 1))
done
printf 'median ratio into the medium (cp in / qvf put):    %.2f\n' "$(echo "$ratios_in" | tr ' ' '\n' | median)"
printf 'median ratio out of the medium (cp out / qvf get): %.2f\n' "$(echo "$ratios_out" | tr ' ' '\n' | median)"
printf 'median ratio of the floor (cp out of mount_floor_fs / plain cp): %.2f\n' "$(echo "$ratios_floor" | tr ' ' '\n' | median)"
printf 'median ratio cp out of the mount / cp out of the floor:        %.2f\n' "$(echo "$ratios_vs_floor" | tr ' ' '\n' | median)"
echo "goal: ratios at most 1.30 (cp out cannot beat the floor's ratio)"
