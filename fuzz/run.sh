#!/usr/bin/env bash
# fuzz/run.sh SECONDS [JOBS]: builds the fuzz target with clang in build-fuzz/, writes the seed
# corpus and fuzzes a whole run of the program for SECONDS seconds in JOBS parallel jobs
# (default 1). The corpus grows in build-fuzz/corpus and is kept between runs; inputs that
# crash, break an invariant or hang land in build-fuzz/findings/. Exits non-zero on a finding.
set -euo pipefail
seconds="${1:?usage: fuzz/run.sh SECONDS [JOBS]}"
jobs="${2:-1}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PIXTONE_FUZZ_BUILD:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DPIXTONE_BUILD_FUZZ=ON \
    -DPIXTONE_BUILD_TESTS=OFF -DPIXTONE_BUILD_PREVIEW=OFF -DPIXTONE_WERROR=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target pixtone_fuzz pixtone_fuzz_seeds >/dev/null

rm -rf "$build/seeds"
"$build/fuzz/pixtone_fuzz_seeds" "$build/seeds"
mkdir -p "$build/corpus" "$build/findings"
cd "$build"
rm -f fuzz-*.log

# The slowest input of 64 KiB that can be built (images of 65535 one-pixel rows, each row a
# progress line; pixels past an image's last row cost nothing each) runs about 1.5 s under the
# sanitizers, twice over since each input runs on both decoder paths; anything past a minute is
# a hang. Memory stays far below the limit: the run allocates its store, with --fit a picture
# bounded whatever the screen (some 15 MB at most), and nothing that grows with the input.
options=(-max_len=65536 -timeout=60 -rss_limit_mb=2048 -max_total_time="$seconds"
         -artifact_prefix="$build/findings/" -print_final_stats=1)
status=0
if [ "$jobs" -gt 1 ]; then
    ./fuzz/pixtone_fuzz "${options[@]}" -jobs="$jobs" -workers="$jobs" corpus seeds \
        >/dev/null 2>&1 || status=$?
else
    ./fuzz/pixtone_fuzz "${options[@]}" corpus seeds >fuzz-0.log 2>&1 || status=$?
fi
for log in fuzz-*.log; do
    echo "== $log"
    grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|ERROR|SUMMARY|timeout" \
        "$log" || true
    grep -q "stat::number_of_executed_units" "$log" || status=1
done
findings="$(ls "$build/findings" | wc -l)"
echo "findings: $findings in $build/findings"
[ "$findings" -eq 0 ] || status=1
exit "$status"
