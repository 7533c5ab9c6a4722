#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing,
# then configures and builds the project with CMake.
#
#   scripts/setup.sh            install what is missing, configure, build (build/)
#   scripts/setup.sh --deps     install what is missing, nothing else
#   BUILD_DIR=dir CMAKE_ARGS="-DTESSERA_SANITIZE=ON" JOBS=8 scripts/setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make python3 pkg-config
  libmongoclient-dev libboost-dev libboost-system-dev libboost-thread-dev
  libboost-filesystem-dev libboost-program-options-dev libboost-regex-dev libssl-dev
  libluabind-dev liblua5.2-dev lua5.2
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  # bench only: the Protocol Buffers pairs (skipped when absent)
  libprotobuf-dev protobuf-compiler
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--deps" ] && exit 0

build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
cmake --build "$build" -j"${JOBS:-$(nproc)}"
