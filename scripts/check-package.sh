#!/usr/bin/env bash
# Tests the package as its users use it: installs a built tree into a scratch
# prefix, then, against the installed files only and with no LD_LIBRARY_PATH:
#
#   - every installed library finds the libraries it needs by its own run path;
#   - examples/consumer (a project outside this one that links every exported
#     library) builds through find_package(tessera) from the prefix, from the
#     build tree and through pkg-config, and each build runs, examples/scripting.lua
#     included, on a Lua state of its own;
#   - find_package(tessera COMPONENTS ...) with an unknown component fails
#     naming it and the valid ones;
#   - every exported library has its pkg-config file;
#   - the programs of the README ("Using the library") and of docs/SCRIPTING.md
#     ("Embedding") build and run as they stand;
#   - a program compiled without C++17 stops at the headers' one clear error;
#   - every installed header compiles on its own (C++17, and C++20 with clang++);
#   - the installed host program runs the scripting example and points to its page;
#   - the install lists each file once, and `cmake --build <build> --target
#     uninstall` removes it again, from the prefix and from a DESTDIR staging
#     directory, leaving files it did not install alone and naming what it
#     cannot remove.
#
# It installs from the build folder given, whose install_manifest.txt it puts
# back as it was afterwards (or removes, when there was none), so that build
# folder's uninstall still removes what its owner installed last.
#
#   scripts/check-package.sh          installs build/ (built by scripts/test.sh)
#   BUILD_DIR=dir scripts/check-package.sh
#   scripts/check-package.sh --help   this text
#
# The CMake consumer is compiled with clang++ when it is installed: clang 14's
# default standard is older than C++17, so the build shows that the package
# itself asks for C++17.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
case "${1:-}" in
  '') ;;
  -h | --help) tessera_help "$0"; exit 0 ;;
  *) echo "check-package.sh: unknown option $1 (--help)" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-build}"
[ -f "$build/CMakeCache.txt" ] || { echo "check-package: $build is not built (run scripts/test.sh)" >&2; exit 2; }
build="$(cd "$build" && pwd)"

work="$(mktemp -d)"
manifest="$build/install_manifest.txt"
# The build folder's manifest is its owner's (the uninstall target reads it):
# kept here while this script installs, and put back when it ends.
if [ -f "$manifest" ]; then cp -p "$manifest" "$work/owner_manifest"; fi
restore_manifest() {
  if [ -f "$work/owner_manifest" ]; then
    cp -p "$work/owner_manifest" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
}
trap restore_manifest EXIT
prefix="$work/prefix"
log="$work/log"

fail() {
  echo "check-package: $1" >&2
  [ -s "$log" ] && cat "$log" >&2
  exit 1
}

step() {
  local what="$1"
  shift
  : >"$log"
  "$@" >>"$log" 2>&1 || fail "$what failed:"
}

# Programs of the package run as on a machine where it is simply installed.
run() {
  step "running $(basename "$1")" env -u LD_LIBRARY_PATH "$@"
}

step "installing $build" cmake --install "$build" --prefix "$prefix"
duplicates="$(sort "$manifest" | uniq -d)"
[ -z "$duplicates" ] || fail "the install wrote these files more than once: $duplicates"
libdir="$(dirname "$(find "$prefix" -name tessera.pc -print -quit)")/.."
libdir="$(cd "$libdir" && pwd)"

# Each library resolves its siblings through its own run path ($ORIGIN).
for lib in "$libdir"/libtessera*.so; do
  if env -u LD_LIBRARY_PATH ldd "$lib" | grep "not found" >"$log"; then
    fail "$(basename "$lib") does not find what it links:"
  fi
done

# One pkg-config file per exported library, each resolving with its Requires.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
libraries=()
for lib in "$libdir"/libtessera*.so; do
  name="$(basename "$lib" .so)"
  name="${name#lib}"
  libraries+=("$name")
  step "pkg-config $name" pkg-config --exists --print-errors "$name"
done
[ "${#libraries[@]}" -ge 6 ] || fail "only ${#libraries[@]} libraries installed: ${libraries[*]}"

# The consumer through find_package, from the installed prefix and from the build tree.
compiler=()
if command -v clang++ >/dev/null; then compiler=(-DCMAKE_CXX_COMPILER=clang++); fi
step "configuring the consumer against the prefix" cmake -S examples/consumer -B "$work/consumer" \
  -DCMAKE_PREFIX_PATH="$prefix" "${compiler[@]}"
build_jobs="$(tessera_jobs build)"
step "building the consumer against the prefix" cmake --build "$work/consumer" -j"$build_jobs"
run "$work/consumer/tessera_consumer" examples/scripting.lua
sed -n 1p "$log"

step "configuring the consumer against the build tree" cmake -S examples/consumer -B "$work/consumer-tree" \
  -Dtessera_DIR="$build"
step "building the consumer against the build tree" cmake --build "$work/consumer-tree" -j"$build_jobs"
run "$work/consumer-tree/tessera_consumer" examples/scripting.lua

# An unknown component: find_package fails, naming it and the components there are.
mkdir "$work/unknown"
printf '%s\n' "cmake_minimum_required(VERSION 3.18)" "project(unknown_component CXX)" \
  "find_package(tessera REQUIRED COMPONENTS algo no_such_module)" >"$work/unknown/CMakeLists.txt"
if cmake -S "$work/unknown" -B "$work/unknown/build" -DCMAKE_PREFIX_PATH="$prefix" >"$log" 2>&1; then
  fail "find_package(tessera COMPONENTS no_such_module) succeeded:"
fi
tr -s ' \n' ' ' <"$log" | grep -q 'unknown component "no_such_module". The components are common, script, mobile, algo, host_bindings' ||
  fail "find_package(tessera COMPONENTS no_such_module) did not name the component and the valid ones:"

# The consumer through pkg-config (its own run path is its business).
# shellcheck disable=SC2046
step "building the consumer with pkg-config" c++ -o "$work/consumer-pc" examples/consumer/main.cpp \
  $(pkg-config --cflags --libs "${libraries[@]}") -Wl,-rpath,"$libdir"
run "$work/consumer-pc" examples/scripting.lua

# The programs of the documentation, as they stand: the first C++ block under
# a heading, which must be a whole program.
program() {
  local file="$1" heading="$2" out="$3"
  awk -v heading="$heading" '$0 == heading { section = 1; next }
       section && /^```cpp$/ { code = 1; next }
       code && /^```$/ { exit }
       code' "$file" >"$out"
  grep -q "^int main" "$out" || fail "$file: no program under \"$heading\""
}
program README.md "## Using the library" "$work/readme.cpp"
# shellcheck disable=SC2046
step "building the README's program" c++ -o "$work/readme" "$work/readme.cpp" \
  $(pkg-config --cflags --libs tessera) -Wl,-rpath,"$libdir"
run "$work/readme"
program docs/SCRIPTING.md "## Embedding: the same state in your own program" "$work/embed.cpp"
# shellcheck disable=SC2046
step "building the embedding program of docs/SCRIPTING.md" c++ -o "$work/embed" "$work/embed.cpp" \
  $(pkg-config --cflags --libs tessera_host_bindings) -Wl,-rpath,"$libdir"
run "$work/embed" examples/scripting.lua

# Without C++17: the headers' own error, and nothing about std::string_view.
for header in main_module.h common/service_common.h mobile_module.h algo_module.h; do
  printf '#include <tessera/%s>\nint main() { return 0; }\n' "$header" >"$work/cxx14.cpp"
  # shellcheck disable=SC2046
  if c++ -fsyntax-only $(pkg-config --cflags tessera) -std=c++14 "$work/cxx14.cpp" >"$log" 2>&1; then
    fail "a C++14 compile of <tessera/$header> succeeded"
  fi
  grep -q "need C++17" "$log" || fail "a C++14 compile of <tessera/$header> did not stop at the headers' error:"
  if grep -q "string_view" "$log"; then fail "a C++14 compile of <tessera/$header> reported more than that:"; fi
done

# Every installed header compiles on its own (it includes what it uses), with
# the C++ compiler at C++17 and, when it is installed, clang++ at C++20.
header_root="$(find "$prefix" -path '*/tessera/idata/idata.h' -print -quit)"
header_root="${header_root%/idata/idata.h}"
[ -n "$header_root" ] || fail "no idata/idata.h installed under $prefix"
(cd "$header_root" && find . -name '*.h' | sed 's|^\./||' | sort) >"$work/headers"
header_count="$(grep -c "" "$work/headers")"
compilers=("c++ -std=c++17")
if command -v clang++ >/dev/null; then compilers+=("clang++ -std=c++20"); fi
read -ra header_flags <<<"$(pkg-config --cflags "${libraries[@]}")"
: >"$log"
for compiler in "${compilers[@]}"; do
  # Each header in a translation unit of its own; one that fails is named
  # with what the compiler said.
  # shellcheck disable=SC2016
  xargs -P "$build_jobs" -I{} sh -c 'header="$1" compiler="$2"; shift 2
      printf "#include <tessera/%s>\n" "$header" | $compiler -x c++ -fsyntax-only "$@" - >/dev/null 2>"$0.$$" ||
        { echo "<tessera/$header> ($compiler):"; cat "$0.$$"; }
      rm -f "$0.$$"' "$work/header" {} "$compiler" "${header_flags[@]}" <"$work/headers" >>"$log" 2>&1
done
if [ -s "$log" ]; then fail "installed headers that do not compile on their own:"; fi
echo "check-package: each of the $header_count installed headers compiles on its own (${compilers[*]})"

# The installed host program.
run "$prefix/bin/tessera_host" --version
run "$prefix/bin/tessera_host" --help
grep -q "docs/SCRIPTING.md" "$log" || fail "tessera_host --help does not point to docs/SCRIPTING.md:"
[ -f "$prefix/share/doc/tessera/SCRIPTING.md" ] || fail "docs/SCRIPTING.md is not installed"
run "$prefix/bin/tessera_host" "$prefix/share/doc/tessera/examples/scripting.lua"

# The uninstall target removes every file of the last install and the
# package's own directories (include/tessera, lib/cmake/tessera,
# share/doc/tessera); a file the install did not write stays, as do the
# directories other packages share.
# Prints the files and links under $1, and the directories named tessera.
left_in() {
  find "$1" \( ! -type d -o -name tessera \) -print | sort
}
uninstall() {
  step "uninstalling $1" "${@:2}" cmake --build "$build" --target uninstall
}
installed_files="$(grep -c "" "$manifest")"
mkdir -p "$prefix/include" "$prefix/lib"
echo "not the package's" >"$prefix/include/other.h"
echo "not the package's" >"$prefix/lib/libother.so"
uninstall "the prefix"
left="$(left_in "$prefix")"
[ "$left" = "$(printf '%s\n' "$prefix/include/other.h" "$prefix/lib/libother.so")" ] ||
  fail "the uninstall left more than the two files it did not install in $prefix, or removed them: $left"
grep -q "removed $installed_files file(s)" "$log" || fail "the uninstall did not say it removed $installed_files files:"
# Again: nothing is left to remove, which is no error.
uninstall "the prefix again"

# Staged with DESTDIR: the manifest lists the paths without it, and the
# uninstall removes them under the same DESTDIR, nothing outside it.
stage="$work/stage"
install_prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
step "installing $build into DESTDIR" env DESTDIR="$stage" cmake --install "$build"
[ -f "$stage$install_prefix/lib/cmake/tessera/tesseraConfig.cmake" ] ||
  fail "DESTDIR=$stage cmake --install put no tesseraConfig.cmake under $stage$install_prefix"
first="$(sed -n 1p "$manifest")"
case "$first" in
  "$install_prefix"/*) ;;
  *) fail "the manifest of a DESTDIR install lists $first, not a path under $install_prefix" ;;
esac
# A file the install wrote, now a directory with something in it: the
# uninstall removes everything else, then fails naming it.
blocked="$stage$install_prefix/share/doc/tessera/README.md"
rm "$blocked"
mkdir "$blocked"
touch "$blocked/kept"
if env DESTDIR="$stage" cmake --build "$build" --target uninstall >"$log" 2>&1; then
  fail "the uninstall succeeded although it could not remove $blocked:"
fi
grep -q "$blocked" "$log" || fail "the failed uninstall did not name $blocked:"
[ "$(left_in "$stage")" = "$(printf '%s\n' "$stage$install_prefix/share/doc/tessera" "$blocked/kept")" ] ||
  fail "the failed uninstall left more than $blocked in $stage: $(left_in "$stage")"
rm -r "$blocked"
uninstall "DESTDIR" env DESTDIR="$stage"
[ -z "$(left_in "$stage")" ] || fail "the uninstall left these in $stage: $(left_in "$stage")"
if env DESTDIR=stage cmake --build "$build" --target uninstall >"$log" 2>&1; then
  fail "the uninstall took a relative DESTDIR:"
fi
grep -q "DESTDIR must be an absolute path" "$log" || fail "the uninstall did not refuse a relative DESTDIR clearly:"

echo "check-package: the installed package builds and runs the consumer (find_package from the prefix and" \
  "the build tree, pkg-config) and the programs of the README and docs/SCRIPTING.md; the uninstall removes" \
  "it from the prefix and from DESTDIR"
