#!/usr/bin/env bash
# Installs what the tests need when any is missing, builds, and runs every
# test through ctest.
#   scripts/test.sh                 normal build (build/)
#   scripts/test.sh --sanitize      AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  export BUILD_DIR=build-asan
  export CMAKE_ARGS="-DTESSERA_SANITIZE=ON -DTESSERA_TESTS=ON -DTESSERA_HOST=ON -DTESSERA_BENCH=OFF ${CMAKE_ARGS:-}"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  tasks=host,tests
else
  # The benchmark's self-check is one of the tests.
  export CMAKE_ARGS="-DTESSERA_TESTS=ON -DTESSERA_HOST=ON -DTESSERA_BENCH=ON ${CMAKE_ARGS:-}"
  tasks=host,tests,bench
fi
scripts/setup.sh --for "$tasks"
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
