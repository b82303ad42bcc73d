#!/usr/bin/env bash
# Builds the benchmarks (Release, in their own build folder) and runs them all; the summary of
# ratios comes last. Extra arguments go to the benchmark program, e.g.
#   bench/run.sh --benchmark_filter=decode --benchmark_repetitions=5
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PIXTONE_BENCH_BUILD_DIR:-$root/build-bench}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIXTONE_BUILD_BENCH=ON \
      -DPIXTONE_BUILD_TESTS=OFF -DPIXTONE_BUILD_PREVIEW=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target pixtone_bench >/dev/null
exec "$build/bench/pixtone_bench" "$@"
