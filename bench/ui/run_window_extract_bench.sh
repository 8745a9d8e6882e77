#!/bin/sh
# Extract speed of the explorer window against the console tool's get, both
# under Wine on the same medium: one large random file is copied out by
# "qvf.exe get" and by the window's own worker, alternating, best of three
# each; prints both times and the ratio window/qvf (goal: at most 1.1).
# Usage: bench/ui/run_window_extract_bench.sh [--size-mb N]   (default 1024)
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
size=1024
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) size="$2"; shift 2 ;;
    *) echo "usage: $0 [--size-mb N]" >&2; exit 2 ;;
  esac
done
win="$here/build/xbench-win32"
nat="$here/build/xbench-native"
work="$here/build/xbench-work"

echo "building (win32 bench, native qvf)..."
cmake -S "$here" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQVF_BENCH=ON >/dev/null
cmake --build "$win" --target window_extract_bench qvf -j2 >/dev/null
cmake -S "$here" -B "$nat" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$nat" --target qvf -j2 >/dev/null
bench_exe="$win/bench/ui/window_extract_bench.exe"
qvf_exe="$win/tools/qvf.exe"
qvf_native="$nat/tools/qvf"

# Wine sees the Unix root as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

echo "making a medium with a ${size} MiB random file..."
rm -rf "$work"
mkdir -p "$work/medium" "$work/out"
pw="$work/pw.txt"
printf 'Bench-Pass7\n' > "$pw"
head -c "${size}M" /dev/urandom > "$work/big.bin"
"$qvf_native" create "$work/medium" --size "$((size + size / 8 + 64))M" --fat 32 --password-stdin < "$pw" >/dev/null
"$qvf_native" put --password-stdin "$work/big.bin" "$work/medium:/" < "$pw" >/dev/null

# A private Wine prefix with a server that stays up across the runs, and a
# display of our own when there is none, so neither start-up is timed.
export QVF_WINEPREFIX="$here/build/xbench-wineprefix"
export WINEPREFIX="$QVF_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  sleep 2
fi
"$here/scripts/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true   # creates the prefix
wineserver -w
wineserver -p

wmedium=$(winpath "$work/medium")
wpw=$(winpath "$pw")
now() { date +%s.%N; }
clean_out() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }
best_qvf=""
best_win=""
min() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 < a + 0) print b; else print a }'; }

for run in 1 2 3; do
  clean_out
  t0=$(now)
  "$here/scripts/wine-run" "$qvf_exe" get --password-file "$wpw" "$wmedium:/big.bin" \
    "$(winpath "$work/out/big.bin")" >/dev/null
  t1=$(now)
  tq=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  [ "$run" = 1 ] && { cmp -s "$work/big.bin" "$work/out/big.bin" || { echo "qvf get: output differs" >&2; exit 1; }; }
  best_qvf=$(min "$best_qvf" "$tq")

  clean_out
  t0=$(now)
  line=$("$here/scripts/wine-run" "$bench_exe" "$wmedium" big.bin "$(winpath "$work/out")" "$wpw" | tr -d '\r')
  t1=$(now)
  tw=$(printf '%s\n' "$line" | sed -n 's/^window extract: \([0-9.]*\) s$/\1/p')
  topen=$(printf '%s\n' "$line" | sed -n 's/^window open: \([0-9.]*\) s$/\1/p')
  tall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  [ -n "$tw" ] || { echo "window bench failed: $line" >&2; exit 1; }
  [ "$run" = 1 ] && { cmp -s "$work/big.bin" "$work/out/big.bin" || { echo "window: output differs" >&2; exit 1; }; }
  best_win=$(min "$best_win" "$tw")
  echo "run $run: qvf get ${tq} s (whole command) | window extract ${tw} s (open ${topen} s, whole program ${tall} s)"
done

# Once more for the diagnosis: the same file system objects copy the file
# with no window callback, then with only the stop query sent or only the
# progress position posted per block.
clean_out
line=$("$here/scripts/wine-run" "$bench_exe" "$wmedium" big.bin "$(winpath "$work/out")" "$wpw" --direct | tr -d '\r')
te=$(printf '%s\n' "$line" | sed -n 's/^engine copy without callback: \([0-9.]*\) s$/\1/p')
[ -n "$te" ] && [ "$(stat -c %s "$work/out/big.bin")" = "$(stat -c %s "$work/big.bin")" ] ||
  { echo "direct copy failed: $line" >&2; exit 1; }
clean_out

echo "file: ${size} MiB"
echo "qvf.exe get (best of 3):     ${best_qvf} s"
echo "window extract (best of 3):  ${best_win} s"
echo "diagnosis (1 run each, same objects, frame thread in a message loop):"
echo "  engine copy, no callback:        ${te} s"
printf '%s\n' "$line" | sed -n 's/^engine copy with \(.*\) per block: \([0-9.]*\) s$/  engine copy, \1 per block: \2 s/p'
awk -v w="$best_win" -v q="$best_qvf" 'BEGIN {
  r = w / q
  printf "ratio window/qvf: %.3f (goal <= 1.1): %s\n", r, (r <= 1.1 ? "met" : "NOT met") }'
