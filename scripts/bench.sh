#!/usr/bin/env bash
# Builds the library and its benchmarks in release mode (build-release/) and
# runs tessera_bench: Google Benchmark's table (ns/op, bytes per second,
# allocations per op), then each case against its hand-written baseline and
# its target.
#
#   scripts/bench.sh                               every case, 10 interleaved repetitions
#   scripts/bench.sh --benchmark_filter=decode     any tessera_bench / Google Benchmark flag
#   BENCH_CPU=3 scripts/bench.sh                   pinned to one CPU (taskset)
#   scripts/bench.sh --benchmark_out=bench.json --benchmark_out_format=json
#
# Repetitions run interleaved in random order. The comparison table times
# each case against its reference in alternating bursts (both sides see the
# same load) and judges absolute targets on the median of the repetitions.
# For figures that do not depend on the load at all, see bench/callgrind.sh
# (instructions per op).
set -euo pipefail
cd "$(dirname "$0")/.."

export BUILD_DIR="${BUILD_DIR:-build-release}"
export BUILD_TYPE=Release
# The benchmark needs neither the test executables nor the Lua host; it
# generates the test module's records itself when the tests are off.
export CMAKE_ARGS="-DTESSERA_BENCH=ON -DTESSERA_TESTS=OFF -DTESSERA_HOST=OFF ${CMAKE_ARGS:-}"
scripts/setup.sh --for bench

defaults=(
  --benchmark_repetitions=10
  --benchmark_enable_random_interleaving=true
  --benchmark_min_time=0.1
  --benchmark_display_aggregates_only=true
)
pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi
exec "${pin[@]}" "$BUILD_DIR/bench/tessera_bench" "${defaults[@]}" "$@"
