#!/usr/bin/env bash
# Builds the library and its benchmarks in release mode (build-release/) and
# runs tessera_bench: Google Benchmark's table (ns/op, bytes per second,
# allocations per op), then each case against its hand-written baseline and
# its target.
#
#   scripts/bench.sh                               every case, 10 interleaved repetitions
#   scripts/bench.sh --benchmark_filter=decode     any tessera_bench / Google Benchmark flag
#   scripts/bench.sh --paired_seconds=0.6          seconds of paired rounds per comparison
#   BENCH_CPU=3 scripts/bench.sh                   pinned to CPU 3 (taskset -c 3)
#   BUILD_DIR=dir scripts/bench.sh                 build and run in dir (default build-release/)
#   scripts/bench.sh --benchmark_out=build-release/bench.json --benchmark_out_format=json
#   scripts/bench.sh --help                        this text ($BUILD_DIR/bench/tessera_bench --help: the
#                                                  binary's own flags, then Google Benchmark's)
#
# Every argument but --help goes to tessera_bench, after the defaults
# --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
# --benchmark_min_time=0.1 --benchmark_display_aggregates_only=true (a flag
# given again wins). A new build directory is configured with the tests and
# the Lua host off (the benchmark generates the test module's records
# itself); one already configured keeps its options, so a build-release/
# configured with -DTESSERA_HOST=ON keeps building tessera_script_bench.
# CMAKE_ARGS adds options of your own.
#
# Repetitions run interleaved in random order. The comparison table times
# each case against its reference in alternating bursts (both sides see the
# same load) and judges absolute targets on the median of the repetitions.
# For figures that do not depend on the load at all, see bench/callgrind.sh
# (instructions per op). docs/PERFORMANCE.md says how to measure.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib.sh
case "${1:-}" in
  -h | --help) tessera_help "$0"; exit 0 ;;
esac

export BUILD_DIR="${BUILD_DIR:-build-release}"
export BUILD_TYPE=Release
tasks=bench
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  # Configured already: its options stay as they are (the host too).
  export CMAKE_ARGS="-DTESSERA_BENCH=ON ${CMAKE_ARGS:-}"
  if grep -Eqs '^TESSERA_HOST:BOOL=(ON|TRUE|1|YES)$' "$BUILD_DIR/CMakeCache.txt"; then tasks=bench,host; fi
else
  # The benchmark needs neither the test executables nor the Lua host; it
  # generates the test module's records itself when the tests are off.
  export CMAKE_ARGS="-DTESSERA_BENCH=ON -DTESSERA_TESTS=OFF -DTESSERA_HOST=OFF ${CMAKE_ARGS:-}"
fi
# The host's packages (luabind) when the build is to have the host.
case "$CMAKE_ARGS" in *-DTESSERA_HOST=ON* | *-DTESSERA_HOST:BOOL=ON*) tasks=bench,host ;; esac
scripts/setup.sh --for "$tasks"

defaults=(
  --benchmark_repetitions=10
  --benchmark_enable_random_interleaving=true
  --benchmark_min_time=0.1
  --benchmark_display_aggregates_only=true
)
pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi
exec "${pin[@]}" "$BUILD_DIR/bench/tessera_bench" "${defaults[@]}" "$@"
