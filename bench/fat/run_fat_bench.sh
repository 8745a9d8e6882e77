#!/bin/sh
# Builds the FAT benchmark (optimised, no sanitizers) and runs it once.
# Usage: bench/fat/run_fat_bench.sh [work folder] [file MiB]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build="$here/build/fat-bench"
cmake -S "$here" -B "$build" -DQVF_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fat_bench -j2 >/dev/null
work="${1:-$build/work}"
"$build/bench/fat/fat_bench" "$work" "${2:-300}"
