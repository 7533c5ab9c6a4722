#!/usr/bin/env bash
# Installs what the tests need when any is missing, builds, and runs every
# test through ctest.
#   scripts/test.sh                 normal build (build/)
#   scripts/test.sh --sanitize      AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
#   scripts/test.sh --clang         Release build with clang and clang++ (build-clang/), no benchmarks
#   JOBS=4 scripts/test.sh          4 compile jobs and 4 test processes at once
#   scripts/test.sh --help          this text
#
# ctest runs its test processes in parallel too. Most are far lighter than
# compile jobs (10-20 MB, about 120 MB under the sanitizers; two release
# tests of long chains take 0.43 GB, 2.1 GB under the sanitizers): by default
# as many as the cores, no more than the memory available allows at 150 MB
# each (400 MB under the sanitizers). JOBS sets both counts;
# CTEST_PARALLEL_LEVEL, when set, the test processes alone.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
test_kind=test
case "${1:-}" in
  -h | --help) tessera_help "$0"; exit 0 ;;
  --sanitize)
    export BUILD_DIR=build-asan
    export CMAKE_ARGS="-DTESSERA_SANITIZE=ON -DTESSERA_TESTS=ON -DTESSERA_HOST=ON -DTESSERA_BENCH=OFF ${CMAKE_ARGS:-}"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    tasks=host,tests
    test_kind=test-sanitize
    ;;
  --clang)
    # The library, the host and the tests as a clang user builds them
    # (Release); the benchmarks stay with the normal build.
    export BUILD_DIR=build-clang
    export BUILD_TYPE=Release
    export CC=clang CXX=clang++
    export CMAKE_ARGS="-DTESSERA_TESTS=ON -DTESSERA_HOST=ON -DTESSERA_BENCH=OFF ${CMAKE_ARGS:-}"
    tasks=host,tests,fuzz
    ;;
  '')
    # The benchmark's self-check is one of the tests.
    export CMAKE_ARGS="-DTESSERA_TESTS=ON -DTESSERA_HOST=ON -DTESSERA_BENCH=ON ${CMAKE_ARGS:-}"
    tasks=host,tests,bench
    ;;
  *) echo "test.sh: unknown option $1 (--sanitize, --clang, --help)" >&2; exit 2 ;;
esac
scripts/setup.sh --for "$tasks"
test_jobs="${CTEST_PARALLEL_LEVEL:-$(tessera_jobs "$test_kind")}"
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$test_jobs"
