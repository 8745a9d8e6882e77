# Set-up shared by the whole-program benchmarks; sourced after `here` (the
# project's root) is set and `set -e` is on.
#
#   bench_build NAME TARGET...  configures build/NAME (Release, no
#                               sanitizers, benchmark targets on) and builds
#                               the targets; sets bench_dir.
#   bench_work PREFIX [PARENT]  makes a private work folder (in PARENT, else
#                               $TMPDIR or /tmp), enters it and writes the
#                               password file `pw`; sets work. At exit the
#                               folder goes, with the FUSE mount at
#                               $work/$bench_mount when mpid names its process.

bench_mount=
mpid=

bench_build() {
  bench_dir="$here/build/$1"
  shift
  cmake -S "$here" -B "$bench_dir" -DCMAKE_BUILD_TYPE=Release -DQVF_BENCH=ON >/dev/null
  cmake --build "$bench_dir" --target "$@" -j2 >/dev/null
}

bench_cleanup() {
  set +e
  if [ -n "$mpid" ]; then
    fusermount3 -u -q "$work/$bench_mount" 2>/dev/null
    wait "$mpid" 2>/dev/null
  fi
  rm -rf "$work"
}

bench_work() {
  work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/$1-XXXXXX")
  trap bench_cleanup EXIT
  trap 'exit 1' INT TERM
  cd "$work"
  printf 'bench-pass\n' >pw
}

#   bench_mounted DIR WHAT      after starting a mount in the background
#                               (mpid set): waits until DIR is mounted,
#                               stops with "WHAT failed" if the process ends.
bench_mounted() {
  while ! mountpoint -q "$1"; do
    kill -0 "$mpid" 2>/dev/null || { echo "$2 failed"; exit 1; }
    sleep 0.05
  done
}
