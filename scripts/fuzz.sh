#!/usr/bin/env bash
# Builds the libFuzzer target (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs it over the checked byte entry point for a bounded time.
#
#   scripts/fuzz.sh [seconds]     run for that long (default 120); non-zero exit on a finding
#
# Environment:
#   FUZZ_BUILD_DIR   build directory (default build-fuzzer)
#   FUZZ_WORKERS     parallel fuzzing processes (default 1); each gets the full time
#   FUZZ_OPTIONS     extra libFuzzer options, e.g. "-len_control=0" to try long inputs at once
#   BSON_CORPUS      the BSON corpus folder for seeds (default ../shared/bson-corpus)
#   JOBS             parallel compile jobs (default: the number of cores)
#
# The corpus the fuzzer grows is kept in $FUZZ_BUILD_DIR/fuzz/corpus, so later
# runs continue from it; a finding is written to $FUZZ_BUILD_DIR/fuzz/findings/
# and can be replayed with: $FUZZ_BUILD_DIR/fuzz/fuzz_parse FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-120}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;;
esac
build="${FUZZ_BUILD_DIR:-build-fuzzer}"
workers="${FUZZ_WORKERS:-1}"
bson_corpus="${BSON_CORPUS:-../shared/bson-corpus}"

scripts/setup.sh --deps
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSERA_FUZZ=ON -DTESSERA_SANITIZE=ON -DTESSERA_TESTS=OFF -DTESSERA_BENCH=OFF -DTESSERA_HOST=OFF
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target fuzz_parse make_seeds

work="$build/fuzz"
rm -rf "$work/seeds"
mkdir -p "$work/corpus" "$work/findings"
"$work/make_seeds" "$bson_corpus" "$work/seeds" "$work/fuzz.dict"

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
options=(
  -max_total_time="$seconds"
  -max_len=65536
  -rss_limit_mb=2048
  -malloc_limit_mb=2048
  -timeout=10
  -dict="$work/fuzz.dict"
  -artifact_prefix="$work/findings/"
  -print_final_stats=1
)
if [ "$workers" -gt 1 ]; then
  options+=(-fork="$workers")
fi
# shellcheck disable=SC2206
options+=(${FUZZ_OPTIONS:-})
echo "fuzzing the checked entry point for ${seconds}s with $workers worker(s)"
status=0
"$work/fuzz_parse" "${options[@]}" "$work/corpus" "$work/seeds" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz: FINDING (exit $status); inputs in $work/findings/:" >&2
  ls -l "$work/findings/" >&2 || true
  exit 1
fi
echo "fuzz: no finding in ${seconds}s"
