#!/bin/sh
# Many small files, timed as whole programs (best of R rounds each):
#  - `qvf put -R` and `qvf get -R` of a folder of N small files (default
#    10,000, 100 B to 4 KB, long names, all in one folder) against the same
#    command on one file holding all their bytes (goal: at most 10 times);
#  - the time a file of the same commands at N files against N/10 files
#    (goal: at most 1.5 times: a file costs no more in a big folder);
#  - mcopy's time for the same tree into a plain FAT image, as a reference,
#    cut off after T seconds (default 300);
#  - the host's own floor, in the same rounds and conditions: `cp -r` of the
#    tree and `cp` of the one file (each into a new folder made and synced
#    as before a `qvf get`; nothing is removed until the end), and reading the tree
#    and the one file (tar and cat) as the source side of a `qvf put`. The
#    host's file system alone can cost more than the goal ratio a file; the
#    report shows qvf against those times as well.
# Every medium is fresh, and the one the tree went to must pass `qvf check`.
# Builds an optimised qvf (no sanitizers) first.
# Usage: bench/smallfiles/run_small_files_bench.sh [-n files] [-r rounds] [-t mcopy seconds] [-w work folder]
# QVF=path/to/qvf uses that program instead of building one.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
files=10000 rounds=3 limit=300 base=${TMPDIR:-/tmp}
while getopts n:r:t:w: opt; do
  case $opt in
    n) files=$OPTARG ;;
    r) rounds=$OPTARG ;;
    t) limit=$OPTARG ;;
    w) base=$OPTARG ;;
    *) echo "usage: $0 [-n files] [-r rounds] [-t mcopy seconds] [-w work folder]" >&2; exit 2 ;;
  esac
done
small=$((files / 10))
[ "$small" -ge 1 ] || { echo "at least 10 files" >&2; exit 2; }
. "$here/bench/bench_common.sh"
qvf=${QVF:-}
if [ -z "$qvf" ]; then
  bench_build smallfiles-bench qvf
  qvf="$bench_dir/tools/qvf"
fi
bench_work qvf-smallfiles-bench "$base"

# big/ holds N files, few/ the first N/10 of them; one.bin and onefew.bin
# hold their bytes.
python3 - "$files" "$small" <<'PY'
import os, random, sys
n, few = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(20261213)
os.mkdir("big")
os.mkdir("few")
with open("one.bin", "wb") as one, open("onefew.bin", "wb") as onefew:
    for i in range(n):
        data = os.urandom(rng.randint(100, 4096))
        name = "a small file with a rather long name for the benchmark %05d.txt" % i
        for folder in ("big", "few") if i < few else ("big",):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        one.write(data)
        if i < few:
            onefew.write(data)
PY
bytes=$(wc -c <one.bin)
size=$(( bytes / 1048576 * 3 + files / 64 + 64 ))

now() { date +%s.%N; }
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
fresh() { rm -rf "$1"; "$qvf" create "$1" --size ${size}M --fat 32 --password-file pw >/dev/null; }
# timed COMMAND...: the seconds it took (it must succeed).
timed() {
  t0=$(now)
  "$@" || { echo "failed: $*" >&2; exit 1; }
  t1=$(now)
  echo "$t1 - $t0" | bc
}

# Best times, by name: put and get of the tree (N and N/10) and of one file;
# the host's peers: cp of the tree and of one file into a fresh folder, and
# reading them.
putBig= putFew= putOne= getBig= getFew= getOne=
cpBig= cpOne= readBig= readOne=
r=0
while [ "$r" -lt "$rounds" ]; do
  r=$((r + 1))
  for what in big few one; do
    case $what in
      big) src=big ;;
      few) src=few ;;
      one) src=one.bin ;;
    esac
    fresh "m-$what"
    sync
    t=$(timed "$qvf" put "$src" "m-$what:/" -R --password-file pw -q)
    case $what in
      big) putBig=$(best "$putBig" "$t") ;;
      few) putFew=$(best "$putFew" "$t") ;;
      one) putOne=$(best "$putOne" "$t") ;;
    esac
    # A fresh folder each time, nothing removed before it: right after a
    # removal of many files ext4 makes new ones several times dearer, and
    # by how much varies from round to round.
    out=out-$r-$what
    mkdir "$out"
    sync
    t=$(timed "$qvf" get "m-$what:/$src" "$out" -R --password-file pw -q)
    case $what in
      big) getBig=$(best "$getBig" "$t") ;;
      few) getFew=$(best "$getFew" "$t") ;;
      one) getOne=$(best "$getOne" "$t") ;;
    esac
    if [ "$what" = one ]; then
      cmp -s one.bin "$out/one.bin" || { echo "qvf get gave other bytes"; exit 1; }
    else
      diff -r "$src" "$out/$src" >/dev/null || { echo "qvf get -R gave another tree"; exit 1; }
    fi
    # The host's peers, in a fresh folder of their own as well.
    [ "$what" = few ] && continue
    if [ "$what" = big ]; then
      t=$(timed sh -c 'tar cf - big | cat >/dev/null')
      readBig=$(best "$readBig" "$t")
    else
      t=$(timed sh -c 'cat one.bin >/dev/null')
      readOne=$(best "$readOne" "$t")
    fi
    cpout=cpout-$r-$what
    mkdir "$cpout"
    sync
    t=$(timed cp -r "$src" "$cpout/")
    case $what in
      big) cpBig=$(best "$cpBig" "$t") ;;
      one) cpOne=$(best "$cpOne" "$t") ;;
    esac
  done
done
"$qvf" check m-big --password-file pw >/dev/null || { echo "the medium of the small files does not check"; exit 1; }
rm -rf out-* cpout-* m-few m-one

# mcopy into a plain FAT32 image of the same size, cut off after the limit.
mcopyText="did not finish in $limit s"
mcopyTime=
if command -v mcopy >/dev/null && command -v mkfs.fat >/dev/null; then
  rm -f plain.img
  mkfs.fat -C -F 32 plain.img $((size * 1024)) >/dev/null
  sync
  t0=$(now)
  if MTOOLS_SKIP_CHECK=1 timeout "$limit" mcopy -s -i plain.img big ::/; then
    t1=$(now)
    mcopyTime=$(echo "$t1 - $t0" | bc)
    mcopyText=$(printf '%.2f s' "$mcopyTime")
  fi
  rm -f plain.img
else
  mcopyText="not installed"
fi

ratio() { printf '%.1f' "$(echo "$1 / $2" | bc -l)"; }
perFile() { printf '%.2f' "$(echo "($1 / $files) / ($2 / $small)" | bc -l)"; }
printf '%s files of 100 B to 4 KB (%s bytes), %s files for the time a file; best of %s\n' \
  "$files" "$bytes" "$small" "$rounds"
printf 'qvf put -R: %8.2f s   one file: %6.2f s   ratio %s (goal at most 10)\n' "$putBig" "$putOne" \
  "$(ratio "$putBig" "$putOne")"
printf 'qvf get -R: %8.2f s   one file: %6.2f s   ratio %s (goal at most 10)\n' "$getBig" "$getOne" \
  "$(ratio "$getBig" "$getOne")"
printf 'time a file, %s against %s files: put %s, get %s (goal at most 1.5; %s files: put %.2f s, get %.2f s)\n' \
  "$files" "$small" "$(perFile "$putBig" "$putFew")" "$(perFile "$getBig" "$getFew")" "$small" "$putFew" "$getFew"
printf 'cp -r of the tree: %8.2f s   cp of one file: %6.3f s   ratio %s (the host'"'"'s own, for get)\n' "$cpBig" "$cpOne" \
  "$(ratio "$cpBig" "$cpOne")"
printf 'qvf get -R against cp -r of the tree: %s times (%.2f s more); one file against cp: %s times\n' \
  "$(ratio "$getBig" "$cpBig")" "$(echo "$getBig - $cpBig" | bc -l)" "$(ratio "$getOne" "$cpOne")"
printf 'reading the tree (tar): %8.2f s   one file (cat): %6.3f s   ratio %s (the host'"'"'s own, for put)\n' \
  "$readBig" "$readOne" "$(ratio "$readBig" "$readOne")"
printf 'qvf put -R against reading the tree: %s times (%.2f s more)\n' "$(ratio "$putBig" "$readBig")" \
  "$(echo "$putBig - $readBig" | bc -l)"
if [ -n "$mcopyTime" ]; then
  printf 'mcopy -s of the tree into a plain image: %s (qvf put -R takes %s of it)\n' "$mcopyText" \
    "$(ratio "$putBig" "$mcopyTime")"
else
  printf 'mcopy -s of the tree into a plain image: %s\n' "$mcopyText"
fi
