#!/usr/bin/env bash
# Builds the whole project for 32-bit Windows (Release, Ninja) into <build-dir>:
# the plug-ins in <build-dir>/plugins, the host harnesses in <build-dir>/bin.
#
#   tools/windows/build.sh <build-dir> [cmake option...]
#
# The options go to the configuration (tools/release.sh builds the plug-ins
# alone, stripped, this way).
#
# Debian has no MinGW package of libbz2, so the first run fetches Debian's own
# bzip2 source package (apt-get source; tools/install-deps.sh enables the
# deb-src entries) and compiles a static libbz2 into <build-dir>/deps; later
# runs reuse it. QV_BZIP2_SOURCE may name an unpacked bzip2 source folder
# (such as another build's deps/src/bzip2-*) to compile instead of fetching.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [cmake option...]" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "$1")
shift
triplet=i686-w64-mingw32
deps=$build/deps
bzip2=$deps/bzip2

build_bzip2() {
  local src=$deps/src
  rm -rf "$src" "$bzip2"
  mkdir -p "$src"
  if [ -n "${QV_BZIP2_SOURCE:-}" ]; then
    [ -f "$QV_BZIP2_SOURCE/bzlib.h" ] || { echo "QV_BZIP2_SOURCE=$QV_BZIP2_SOURCE holds no bzlib.h" >&2; exit 1; }
    cp -R "$QV_BZIP2_SOURCE" "$src/bzip2-source"
  elif ! (cd "$src" && apt-get source -qq bzip2 >apt-source.log 2>&1); then
    cat "$src/apt-source.log" >&2
    echo "apt-get source bzip2 failed: run tools/install-deps.sh to enable the deb-src entries" >&2
    exit 1
  fi
  local dir
  dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'bzip2-*' | head -n 1)
  [ -n "$dir" ] && [ -f "$dir/bzlib.h" ] || { echo "no bzip2 source in $src" >&2; exit 1; }
  mkdir -p "$bzip2/include" "$bzip2/lib" "$src/obj"
  # The library part of the upstream makefile; the programs are not needed.
  local unit
  for unit in blocksort huffman crctable randtable compress decompress bzlib; do
    $triplet-gcc -O2 -D_FILE_OFFSET_BITS=64 -c "$dir/$unit.c" -o "$src/obj/$unit.o"
  done
  $triplet-ar rcs "$bzip2/lib/libbz2.a" "$src/obj"/*.o
  cp "$dir/bzlib.h" "$bzip2/include/"
}

[ -f "$bzip2/lib/libbz2.a" ] && [ -f "$bzip2/include/bzlib.h" ] || build_bzip2

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBZIP2_INCLUDE_DIR="$bzip2/include" \
  -DBZIP2_LIBRARY_RELEASE="$bzip2/lib/libbz2.a" \
  -DZLIB_INCLUDE_DIR=/usr/$triplet/include \
  -DZLIB_LIBRARY_RELEASE=/usr/$triplet/lib/libz.a \
  "$@"
cmake --build "$build"
