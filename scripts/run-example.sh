#!/usr/bin/env bash
# The main job: installs the packages the host program needs when any is
# missing, builds the host program (and only what it needs), then runs it on
# the example script.
#   scripts/run-example.sh                     examples/accounts.lua
#   scripts/run-example.sh other.lua [args]    another script, with its arguments
#   scripts/run-example.sh --trusted x.lua     any option of tessera_host (see --help)
#   BUILD_DIR=dir scripts/run-example.sh       build and run in dir (default build/)
#
# The build is quiet: its output goes to $BUILD_DIR/run-example.log, shown
# only when the build fails. A build directory already configured is built
# as it is (CMake reconfigures it by itself when a CMakeLists.txt changed).
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
mkdir -p "$build"
log="$build/run-example.log"
: >"$log"

fail() {
  echo "run-example: $1 failed; its output:" >&2
  cat "$log" >&2
  exit 1
}

SETUP_LOG="$log" scripts/setup.sh --deps --for host || fail "installing packages"
echo "building the host program (log: $log)" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSERA_TESTS=OFF -DTESSERA_BENCH=OFF -DTESSERA_HOST=ON >>"$log" 2>&1 || fail "configuring"
fi
cmake --build "$build" --target tessera_host -j"${JOBS:-$(nproc)}" >>"$log" 2>&1 || fail "building"

# Options of the host come first; the first other argument is the script.
host_args=()
while [ "$#" -gt 0 ] && [ "${1#-}" != "$1" ] && [ "$1" != "-" ]; do
  host_args+=("$1")
  shift
  [ "${host_args[-1]}" = "--" ] && break
done
if [ "$#" -eq 0 ] && [ "${#host_args[@]}" -eq 0 ]; then
  set -- examples/accounts.lua
elif [ "$#" -gt 0 ] && [ "${1#/}" = "$1" ] && [ -e "$caller/$1" ]; then
  # A script named relative to where the command was typed.
  script="$caller/$1"
  shift
  set -- "$script" "$@"
fi
exec "$build/host/tessera_host" "${host_args[@]}" "$@"
