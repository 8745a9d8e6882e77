#!/bin/sh
# Many small files against one file of the same bytes: `qvf put -R` of a
# folder of N files (default 2,000 of 4 KiB) against `qvf put` of one file
# holding all their bytes, into a fresh medium each time. Each small file
# pays its own flushes (temporary entry, rename into place), so the ratio
# shows what a file costs beyond its bytes. Best of R rounds (default 3).
# Builds an optimised qvf (no sanitizers) first.
# Usage: bench/smallfiles/run_small_files_bench.sh [work folder] [files] [bytes each] [rounds]
# QVF=path/to/qvf uses that program instead of building one.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
qvf=${QVF:-}
if [ -z "$qvf" ]; then
  build="$here/build/smallfiles-bench"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target qvf -j2 >/dev/null
  qvf="$build/tools/qvf"
fi
files=${2:-2000}
each=${3:-4096}
rounds=${4:-3}
work=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/qvf-smallfiles-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
printf 'bench-pass\n' >pw
mkdir many
python3 - "$files" "$each" <<'PY'
import os, sys
n, size = int(sys.argv[1]), int(sys.argv[2])
with open("one.bin", "wb") as one:
    for i in range(n):
        data = os.urandom(size)
        with open("many/f%05d.bin" % i, "wb") as f:
            f.write(data)
        one.write(data)
PY
mib=$(( (files * each) / 1048576 ))
size=$(( 2 * mib + 64 ))
now() { date +%s.%N; }
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
tmany= tone=
r=0
while [ $r -lt "$rounds" ]; do
  r=$((r + 1))
  rm -rf m1 m2
  "$qvf" create m1 --size ${size}M --fat 32 --password-file pw >/dev/null
  "$qvf" create m2 --size ${size}M --fat 32 --password-file pw >/dev/null
  sync
  t0=$(now); "$qvf" put many m1:/ -R --password-file pw -q; t1=$(now)
  tmany=$(best "$tmany" "$(echo "$t1 - $t0" | bc)")
  t0=$(now); "$qvf" put one.bin m2:/ --password-file pw -q; t1=$(now)
  tone=$(best "$tone" "$(echo "$t1 - $t0" | bc)")
done
"$qvf" check m1 --password-file pw >/dev/null || { echo "the medium of the small files does not check"; exit 1; }
printf '%s files of %s bytes (%s bytes), best of %s\n' "$files" "$each" "$((files * each))" "$rounds"
printf 'qvf put -R of the files: %7.2f s\n' "$tmany"
printf 'qvf put of one file:     %7.2f s\n' "$tone"
printf 'ratio %.1f (%.2f ms a file beyond its bytes)\n' "$(echo "$tmany / $tone" | bc -l)" \
  "$(echo "($tmany - $tone) * 1000 / $files" | bc -l)"
