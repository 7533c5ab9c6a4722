#!/usr/bin/env bash
# Tests the package as its users use it: installs a built tree into a scratch
# prefix, then builds examples/consumer (a project outside this one) against
# the installed files only, through find_package(tessera) and through
# pkg-config, and runs both and the installed host program.
#
#   scripts/check-package.sh          installs build/ (built by scripts/test.sh)
#   BUILD_DIR=dir scripts/check-package.sh
#
# The consumer is compiled with clang++ when it is installed: clang 14's
# default standard is older than C++17, so the build shows that the package
# itself asks for C++17.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
[ -f "$build/CMakeCache.txt" ] || { echo "check-package: $build is not built (run scripts/test.sh)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
log="$work/log"

step() {
  local what="$1"
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "check-package: $what failed:" >&2
    cat "$log" >&2
    exit 1
  fi
}

step "installing $build" cmake --install "$build" --prefix "$prefix"

compiler=()
if command -v clang++ >/dev/null; then compiler=(-DCMAKE_CXX_COMPILER=clang++); fi
step "configuring the consumer" cmake -S examples/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  "${compiler[@]}"
step "building the consumer" cmake --build "$work/consumer"
"$work/consumer/tessera_consumer"

libdir="$(dirname "$(find "$prefix" -name tessera.pc -print -quit)")/.."
# shellcheck disable=SC2046
step "building the consumer with pkg-config" c++ -o "$work/consumer-pc" examples/consumer/main.cpp \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tessera) -Wl,-rpath,"$libdir"
"$work/consumer-pc" >/dev/null

"$prefix/bin/tessera_host" --version
echo "check-package: the installed package builds and runs the consumer"
