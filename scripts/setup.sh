#!/usr/bin/env bash
# Installs the Debian packages a task needs, when any is missing, then
# configures and builds the project with CMake.
#
#   scripts/setup.sh                      every package, configure, build (build/)
#   scripts/setup.sh --for host,tests     only the packages of these tasks, then build
#   scripts/setup.sh --deps [--for ...]   install what is missing, nothing else
#   BUILD_DIR=dir CMAKE_ARGS="-DTESSERA_SANITIZE=ON" JOBS=8 scripts/setup.sh
#   SETUP_LOG=file scripts/setup.sh --deps    apt's output into file; here a line
#                                             before it and every 30 seconds while it runs
#   scripts/setup.sh --help               this text
#
# Tasks: lib (always: the library itself), host (the Lua host program), tests
# (GoogleTest), bench (Google Benchmark, valgrind for bench/callgrind.sh),
# fuzz (clang and its sanitizer runtimes), all (every task, the default).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# The library: the BSON driver, Boost, and Lua 5.2 (the service common
# module publishes its constants to Lua states). libbson reads and writes the
# host's extended JSON, in the host and in the fuzzing build.
packages_lib=(
  cmake g++ make python3 pkg-config
  libmongoclient-dev libboost-dev libboost-system-dev libboost-thread-dev
  libboost-filesystem-dev libboost-program-options-dev libboost-regex-dev libssl-dev
  liblua5.2-dev
)
packages_host=(libluabind-dev libbson-dev)
packages_tests=(libgtest-dev libgmock-dev)
# The benchmark's Protocol Buffers and libbson pairs are skipped when protobuf
# or libbson is absent.
packages_bench=(libbenchmark-dev valgrind libprotobuf-dev protobuf-compiler libbson-dev)
packages_fuzz=(clang libclang-rt-14-dev libbson-dev)

deps_only=0
tasks="all"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --deps) deps_only=1 ;;
    --for) shift; tasks="${1:?--for needs a task list}" ;;
    --for=*) tasks="${1#--for=}" ;;
    -h | --help) tessera_help "$0"; exit 0 ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

wanted=("${packages_lib[@]}")
for task in ${tasks//,/ }; do
  case "$task" in
    lib) ;;
    host) wanted+=("${packages_host[@]}") ;;
    tests) wanted+=("${packages_tests[@]}") ;;
    bench) wanted+=("${packages_bench[@]}") ;;
    fuzz) wanted+=("${packages_fuzz[@]}") ;;
    all) wanted+=("${packages_host[@]}" "${packages_tests[@]}" "${packages_bench[@]}" "${packages_fuzz[@]}") ;;
    *) echo "setup.sh: unknown task $task (lib, host, tests, bench, fuzz, all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing Debian packages with apt-get (this may take a minute or two): ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  install_packages() {
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  }
  if [ -n "${SETUP_LOG:-}" ]; then
    # apt's output goes to the log: a line every 30 seconds shows it is still at work.
    trap tessera_stop_ticker EXIT
    tessera_start_ticker "installing packages"
    install_packages >>"$SETUP_LOG" 2>&1 || { cat "$SETUP_LOG" >&2; exit 1; }
    tessera_stop_ticker
    echo "installed: ${missing[*]}"
  else
    install_packages
  fi
fi

[ "$deps_only" -eq 1 ] && exit 0

build="${BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
build_jobs="$(tessera_build_jobs "$build")"
echo "building $build with $build_jobs parallel jobs"
cmake --build "$build" -j"$build_jobs"
