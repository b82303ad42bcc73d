#!/usr/bin/env bash
# Builds the benchmarks (Release, in their own build folder) and runs them all; the summary of
# ratios and the memory comparison come last. Needs Google Benchmark (Debian libbenchmark-dev);
# giflib (libgif-dev), the decoder's yardstick, is optional. Extra arguments go to the benchmark
# program, e.g.
#   bench/run.sh --benchmark_filter=decode --benchmark_repetitions=5
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PIXTONE_BENCH_BUILD_DIR:-$root/build-bench}"

if command -v dpkg-query >/dev/null; then
    for p in libbenchmark-dev libgif-dev; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            echo "note: $p is not installed (apt-get install -y $p)" >&2
        fi
    done
fi

# Wuffs, the second yardstick for the decoder, when its single-file release is in the shared
# folder beside the checkout (or beside the folder of worktrees); PIXTONE_WUFFS_SOURCE names
# another copy.
wuffs="${PIXTONE_WUFFS_SOURCE:-}"
if [ -z "$wuffs" ]; then
    for shared in "$root/../shared" "$root/../../shared"; do
        if [ -f "$shared/peers/wuffs/wuffs-v0.4.c" ]; then
            wuffs="$shared/peers/wuffs/wuffs-v0.4.c"
            break
        fi
    done
fi
wuffs_option=()
if [ -n "$wuffs" ] && [ -f "$wuffs" ]; then
    wuffs_option=(-DPIXTONE_WUFFS_SOURCE="$(cd "$(dirname "$wuffs")" && pwd)/$(basename "$wuffs")")
else
    echo "note: no Wuffs at $wuffs: the decoder is timed without it" >&2
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXTONE_BUILD_BENCH=ON \
      -DPIXTONE_BUILD_TESTS=OFF -DPIXTONE_BUILD_PREVIEW=OFF -DPIXTONE_BUILD_FUZZ=OFF \
      "${wuffs_option[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target pixtone_bench >/dev/null
exec "$build/bench/pixtone_bench" "$@"
