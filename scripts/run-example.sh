#!/usr/bin/env bash
# The main job: installs what is missing and builds (scripts/setup.sh), then
# runs the host program on the example script.
#   scripts/run-example.sh                     examples/accounts.lua
#   scripts/run-example.sh other.lua [args]    another script, with its arguments
#   BUILD_DIR=dir scripts/run-example.sh       build and run in dir (default build/)
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"
scripts/setup.sh
if [ "$#" -eq 0 ]; then
  set -- examples/accounts.lua
elif [ "${1#/}" = "$1" ] && [ -e "$caller/$1" ]; then
  # A script named relative to where the command was typed.
  script="$caller/$1"
  shift
  set -- "$script" "$@"
fi
exec "$BUILD_DIR/host/tessera_host" "$@"
