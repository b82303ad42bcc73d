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

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXTONE_BUILD_BENCH=ON \
      -DPIXTONE_BUILD_TESTS=OFF -DPIXTONE_BUILD_PREVIEW=OFF -DPIXTONE_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target pixtone_bench >/dev/null
exec "$build/bench/pixtone_bench" "$@"
