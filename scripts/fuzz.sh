#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a bounded time:
#   parse       the checked byte entry point (fuzz_parse)
#   host_json   the host's JSON entry, BSONObj.fromJson and toJson (fuzz_host_json)
#
#   scripts/fuzz.sh [seconds]     run each target that long (default 120); non-zero exit on a finding
#   scripts/fuzz.sh --help        this text
#
# Environment:
#   FUZZ_TARGETS     the targets to run (default "parse host_json")
#   FUZZ_BUILD_DIR   build directory (default build-fuzzer)
#   FUZZ_WORKERS     parallel fuzzing processes (default 1); each gets the full time
#   FUZZ_OPTIONS     extra libFuzzer options, e.g. "-len_control=0" to try long inputs at once
#   BSON_CORPUS      the BSON corpus folder for seeds (default ../shared/bson-corpus)
#   JOBS             parallel compile jobs (default: from the cores and the memory, below)
#
# The corpus a target grows is kept in $FUZZ_BUILD_DIR/fuzz/<target>/corpus
# (fuzz_parse's in $FUZZ_BUILD_DIR/fuzz/corpus), so later runs continue from
# it; a finding is written to the target's findings/ folder beside it and can
# be replayed with: $FUZZ_BUILD_DIR/fuzz/fuzz_<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

seconds="${1:-120}"
case "$seconds" in
  -h | --help) tessera_help "$0"; exit 0 ;;
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds] (scripts/fuzz.sh --help)" >&2; exit 2 ;;
esac
build="${FUZZ_BUILD_DIR:-build-fuzzer}"
workers="${FUZZ_WORKERS:-1}"
bson_corpus="${BSON_CORPUS:-../shared/bson-corpus}"
targets="${FUZZ_TARGETS:-parse host_json}"

scripts/setup.sh --deps --for fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSERA_FUZZ=ON -DTESSERA_SANITIZE=ON -DTESSERA_TESTS=OFF -DTESSERA_BENCH=OFF -DTESSERA_HOST=OFF
build_targets=()
for target in $targets; do
  case "$target" in
    parse) build_targets+=(fuzz_parse make_seeds) ;;
    host_json) build_targets+=(fuzz_host_json) ;;
    *) echo "fuzz.sh: unknown target $target (parse, host_json)" >&2; exit 2 ;;
  esac
done
build_jobs="$(tessera_jobs sanitize)"
cmake --build "$build" -j"$build_jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# run_target NAME BINARY WORK_DIR DICT: fuzzes one target over WORK_DIR/corpus and WORK_DIR/seeds.
run_target() {
  local name="$1" binary="$2" work="$3" dict="$4"
  local options=(
    -max_total_time="$seconds"
    -max_len=65536
    -rss_limit_mb=2048
    -malloc_limit_mb=2048
    -timeout=10
    -dict="$dict"
    -artifact_prefix="$work/findings/"
    -print_final_stats=1
  )
  if [ "$workers" -gt 1 ]; then
    options+=(-fork="$workers")
  fi
  # shellcheck disable=SC2206
  options+=(${FUZZ_OPTIONS:-})
  echo "fuzzing $name for ${seconds}s with $workers worker(s)"
  local status=0
  "$binary" "${options[@]}" "$work/corpus" "$work/seeds" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzz: FINDING in $name (exit $status); inputs in $work/findings/:" >&2
    ls -l "$work/findings/" >&2 || true
    return 1
  fi
  echo "fuzz: no finding in $name in ${seconds}s"
}

status=0
for target in $targets; do
  case "$target" in
    parse)
      work="$build/fuzz"
      rm -rf "$work/seeds"
      mkdir -p "$work/corpus" "$work/findings"
      "$work/make_seeds" "$bson_corpus" "$work/seeds" "$work/fuzz.dict"
      run_target "the checked entry point" "$work/fuzz_parse" "$work" "$work/fuzz.dict" || status=1
      ;;
    host_json)
      work="$build/fuzz/host_json"
      rm -rf "$work/seeds"
      mkdir -p "$work/corpus" "$work/findings"
      python3 fuzz/json_seeds.py "$bson_corpus" "$work/seeds"
      run_target "the host's JSON entry" "$build/fuzz/fuzz_host_json" "$work" fuzz/json.dict || status=1
      ;;
  esac
done
exit "$status"
