#!/bin/sh
# Listing a big folder: `qvf ls` of folders of 2,000 and 20,000 entries on an
# encrypted medium, against `mdir` of the same folder in the plaintext volume
# (the medium's decrypted volume, taken through `qvf mount --raw`), and the
# window's folder model loading and sorting the same folders
# (folder_load_bench: the model the owner-data list view shows, over the
# engine, natively; under Wine too with --wine).
#
# The folders are written into the plaintext volume in one pass by
# make_big_folders.py (creating 20,000 files one by one through any FAT
# writer looks the folder through for every new name) and the volume put
# back through the raw view; fsck.fat -n and `qvf check` judge it.
#
# Prints, best of R rounds (default 5):
#   qvf ls of 20,000 against mdir of 20,000 (ratio);
#   qvf ls time per entry at 20,000 against 2,000, less the time of listing
#   an empty folder (start, unlock, lock) (goal: linear, at most 1.5);
#   the folder model's load and sorts per entry, 20,000 against 2,000;
#   with valgrind, the same as instructions counted by callgrind, which the
#   load of a shared machine does not blur.
#
# Builds an optimised qvf and folder_load_bench (no sanitizers) first; with
# --wine also the Windows ones (mingw-w64), run through scripts/wine-run.
# Needs mtools, dosfstools and a usable /dev/fuse.
# Usage: bench/bigfolder/run_big_folder_bench.sh [--wine] [work folder] [rounds]
# QVF=path/to/qvf and LOAD_BENCH=path/to/folder_load_bench use those programs
# instead of the ones built here; WIN32_BUILD=DIR builds the Windows one in
# that (mingw-w64) build tree.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
wine=0
if [ "${1:-}" = "--wine" ]; then
  wine=1
  shift
fi
command -v mdir >/dev/null || { echo "mdir is not installed (mtools)"; exit 1; }
. "$here/bench/bench_common.sh"
qvf=${QVF:-}
bench_build bigfolder-bench folder_load_bench $([ -z "$qvf" ] && echo qvf)
[ -n "$qvf" ] || qvf="$bench_dir/tools/qvf"
loadbench=${LOAD_BENCH:-"$bench_dir/bench/bigfolder/folder_load_bench"}
rounds=${2:-5}
bench_mount=raw
bench_work qvf-bigfolder-bench "${1:-}"

# mtools takes FAT32 only from 65,525 clusters on.
"$qvf" create med --size 320M --fat 32 --password-file pw >/dev/null
"$qvf" mkdir med:/empty --password-file pw >/dev/null
mkdir raw
mount_raw() {
  "$qvf" mount --raw -f med raw --password-file pw &
  mpid=$!
  bench_mounted raw "qvf mount --raw"
}
unmount_raw() {
  fusermount3 -u raw
  wait "$mpid"
  mpid=
}
mount_raw
cp raw/volume.img plain.img
python3 "$here/bench/bigfolder/make_big_folders.py" plain.img 2000 20000
fsck.fat -n plain.img >/dev/null || { echo "fsck.fat finds faults in the generated folders"; exit 1; }
dd if=plain.img of=raw/volume.img bs=1M conv=notrunc status=none
unmount_raw
"$qvf" check med --password-file pw >/dev/null || { echo "the medium of the big folders does not check"; exit 1; }
[ "$("$qvf" ls med:/big20000 --password-file pw | tail -n 1 | cut -d, -f1)" = "20000 files" ] ||
  { echo "qvf ls does not list 20,000 files"; exit 1; }

now() { date +%s.%N; }
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
t_empty= t2k= t20k= t_mdir=
r=0
printf 'rounds: %s; load before: %s\n' "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
while [ "$r" -lt "$rounds" ]; do
  r=$((r + 1))
  t0=$(now); "$qvf" ls med:/empty --password-file pw >/dev/null; t1=$(now)
  t_empty=$(best "$t_empty" "$(echo "$t1 - $t0" | bc)")
  t0=$(now); "$qvf" ls med:/big2000 --password-file pw >/dev/null; t1=$(now)
  t2k=$(best "$t2k" "$(echo "$t1 - $t0" | bc)")
  t0=$(now); "$qvf" ls med:/big20000 --password-file pw >/dev/null; t1=$(now)
  t20k=$(best "$t20k" "$(echo "$t1 - $t0" | bc)")
  t0=$(now); mdir -i plain.img ::/big20000 >/dev/null; t1=$(now)
  t_mdir=$(best "$t_mdir" "$(echo "$t1 - $t0" | bc)")
done
printf 'qvf ls, empty folder:        %7.3f s (start, unlock, lock)\n' "$t_empty"
printf 'qvf ls, 2,000 entries:       %7.3f s\n' "$t2k"
printf 'qvf ls, 20,000 entries:      %7.3f s\n' "$t20k"
printf 'mdir (plaintext), 20,000:    %7.3f s\n' "$t_mdir"
printf 'qvf ls / mdir at 20,000: %.2f\n' "$(echo "$t20k / $t_mdir" | bc -l)"
p2k=$(echo "($t2k - $t_empty) * 1000000 / 2000" | bc -l)
p20k=$(echo "($t20k - $t_empty) * 1000000 / 20000" | bc -l)
printf 'qvf ls per entry: %.1f us at 2,000, %.1f us at 20,000; ratio %.2f (goal: at most 1.50)\n' \
  "$p2k" "$p20k" "$(echo "$p20k / $p2k" | bc -l)"

echo "window folder model (native):"
"$loadbench" med pw /big2000 /big20000 "$rounds"

# Instructions do not change with what else runs on the machine: with
# valgrind, the same figures counted by callgrind (once each).
if command -v valgrind >/dev/null; then
  instr() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    rm -f "$work"/cg.out*
  }
  i0=$(instr "$qvf" ls med:/empty --password-file pw)
  i2k=$(instr "$qvf" ls med:/big2000 --password-file pw)
  i20k=$(instr "$qvf" ls med:/big20000 --password-file pw)
  e2k=$(( (i2k - i0) / 2000 ))
  e20k=$(( (i20k - i0) / 20000 ))
  printf 'qvf ls instructions per entry (less an empty folder): %s at 2,000, %s at 20,000; ratio %.2f\n' \
    "$e2k" "$e20k" "$(echo "$e20k / $e2k" | bc -l)"
  for f in ReadFolder ClickColumn; do
    what=load; [ "$f" = ClickColumn ] && what="a sort by each column"
    m2k=$(instr --toggle-collect="CFolderModel::$f*" "$loadbench" med pw /big2000 1)
    m20k=$(instr --toggle-collect="CFolderModel::$f*" "$loadbench" med pw /big20000 1)
    printf 'folder model, %s: instructions per row: %s at 2,000, %s at 20,000; ratio %.2f\n' \
      "$what" "$((m2k / 2000))" "$((m20k / 20000))" "$(echo "($m20k / 20000) / ($m2k / 2000)" | bc -l)"
  done
fi

if [ "$wine" = 1 ]; then
  win=${WIN32_BUILD:-"$here/build/bigfolder-bench-win32"}
  cmake -S "$here" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DQVF_BENCH=ON >/dev/null
  cmake --build "$win" --target folder_load_bench -j2 >/dev/null
  winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
  echo "window folder model (Wine):"
  WINEDEBUG=-all "$here/scripts/wine-run" "$win/bench/bigfolder/folder_load_bench.exe" \
    "$(winpath "$work/med")" "$(winpath "$work/pw")" /big2000 /big20000 "$rounds"
fi
