#!/usr/bin/env bash
# The main job: installs the packages the host program needs when any is
# missing, builds the host program (and only what it needs), then runs it on
# the example script.
#   scripts/run-example.sh                     examples/accounts.lua
#   scripts/run-example.sh other.lua [args]    another script, with its arguments
#   scripts/run-example.sh --trusted x.lua     any option of tessera_host (build/host/tessera_host --help)
#   BUILD_DIR=dir scripts/run-example.sh       build and run in dir (default build/)
#   JOBS=4 scripts/run-example.sh              build with 4 parallel jobs
#   scripts/run-example.sh --help              this text
#
# The build is quiet: its output goes to $BUILD_DIR/run-example.log, shown
# only when the build fails. While it runs, its progress is shown on one line
# that is rewritten when standard error is a terminal, otherwise as a line
# every 10 per cent and at least every 30 seconds by the clock, a long
# compile or link included. Installing missing packages (apt) and configuring
# print a line before they start and every 30 seconds. A build directory already
# configured is built as it is (CMake reconfigures it by itself when a
# CMakeLists.txt changed).
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."
. scripts/lib.sh
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  tessera_help "$0"
  exit 0
fi
build="${BUILD_DIR:-build}"
mkdir -p "$build"
log="$build/run-example.log"
: >"$log"

fail() {
  tessera_stop_ticker
  echo "run-example: $1 failed; its output:" >&2
  cat "$log" >&2
  exit 1
}
trap tessera_stop_ticker EXIT

SETUP_LOG="$log" scripts/setup.sh --deps --for host || fail "installing packages"
build_jobs="$(tessera_build_jobs "$build")"
echo "building the host program with $build_jobs parallel jobs (log: $log)" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "  configuring $build" >&2
  tessera_start_ticker "configuring"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSERA_TESTS=OFF -DTESSERA_BENCH=OFF -DTESSERA_HOST=ON >>"$log" 2>&1 || fail "configuring"
  tessera_stop_ticker
fi

# Reads the build's output, appends every line to the log and shows how far
# the build is: make's "[ 42%]" or Ninja's "[12/345]". It waits at most 5
# seconds for a line, so during a long compile or link it still prints by the
# clock: a line when 30 seconds have passed since the last one.
progress() {
  local line partial="" percent="" shown="" started="$SECONDS" last="$SECONDS" status
  local tty=0
  [ -t 2 ] && tty=1
  while :; do
    status=0
    IFS= read -r -t 5 line || status=$?
    if [ "$status" -gt 128 ]; then
      # Nothing for a while (one long unit): keep what came of the line.
      partial+="$line"
    elif [ "$status" -ne 0 ] && [ -z "$line$partial" ]; then
      break
    else
      line="$partial$line"
      partial=""
      printf '%s\n' "$line" >>"$log"
      if [[ "$line" =~ ^\[\ *([0-9]+)%\] ]]; then
        percent="${BASH_REMATCH[1]}"
      elif [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
        percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
      fi
      [ "$status" -eq 0 ] || break
    fi
    if [ "$tty" -eq 1 ]; then
      printf '\r  building: %3s%% (%ds)' "${percent:-0}" $((SECONDS - started)) >&2
    elif { [ -n "$percent" ] && { [ -z "$shown" ] || [ $((percent / 10)) -gt $((shown / 10)) ]; }; } ||
      [ $((SECONDS - last)) -ge 30 ]; then
      echo "  building: ${percent:-0}% ($((SECONDS - started))s)" >&2
      shown="${percent:-0}"
      last="$SECONDS"
    fi
  done
  if [ "$tty" -eq 1 ]; then printf '\r\033[K' >&2; fi
}
cmake --build "$build" --target tessera_host -j"$build_jobs" 2>&1 | progress || fail "building"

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
