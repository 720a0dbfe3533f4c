#!/usr/bin/env bash
# Builds the whole project for 32-bit Windows (Release, Ninja) into <build-dir>:
# the plug-ins in <build-dir>/plugins, the host harnesses in <build-dir>/bin;
# then the 64-bit stage (below) and the command-line tool for 64-bit Windows,
# <build-dir>/cli-x64/bin/quorvane.exe (tools/windows/build-cli.sh).
#
#   tools/windows/build.sh <build-dir> [cmake option...]
#
# The options go to the configuration (tools/release.sh builds the plug-ins
# alone, stripped, this way).
#
# Debian has no MinGW package of libbz2 or libdeflate, so the first run
# fetches Debian's own source packages (apt-get source; tools/install-deps.sh
# enables the deb-src entries) and compiles static libraries into
# <build-dir>/deps; later runs reuse them. QV_BZIP2_SOURCE and
# QV_LIBDEFLATE_SOURCE may name unpacked source folders (such as another
# build's deps/src/bzip2-* and deps/src-libdeflate/libdeflate-*) to compile
# instead of fetching.
#
# A 64-bit stage follows in <build-dir>/x64: the KbMedia plug-in for KbMedia
# Player x64 and its harnesses (target kmp_x64), with its own bzip2 and
# libdeflate (QV_WINDOWS_TRIPLET selects the stage; the first run makes both).
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [cmake option...]" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "$1")
shift
triplet=${QV_WINDOWS_TRIPLET:-i686-w64-mingw32}
toolchain=$root/cmake/mingw-${triplet%%-*}.cmake
deps=$build/deps
bzip2=$deps/bzip2

. "$root/tools/windows/sources.sh"

build_bzip2() {
  local dir
  dir=$(fetch_source bzip2 bzlib.h src "${QV_BZIP2_SOURCE:-}") || exit 1
  rm -rf "$bzip2"
  mkdir -p "$bzip2/include" "$bzip2/lib" "$deps/src/obj"
  # The library part of the upstream makefile; the programs are not needed.
  local unit
  for unit in blocksort huffman crctable randtable compress decompress bzlib; do
    $triplet-gcc -O2 -D_FILE_OFFSET_BITS=64 -c "$dir/$unit.c" -o "$deps/src/obj/$unit.o"
  done
  $triplet-ar rcs "$bzip2/lib/libbz2.a" "$deps/src/obj"/*.o
  cp "$dir/bzlib.h" "$bzip2/include/"
}

[ -f "$bzip2/lib/libbz2.a" ] && [ -f "$bzip2/include/bzlib.h" ] || build_bzip2

# libdeflate's decompression and its zlib wrapper, as its makefile builds
# them with DECOMPRESSION_ONLY and DISABLE_GZIP.
libdeflate=$deps/libdeflate
build_libdeflate() {
  local dir
  dir=$(fetch_source libdeflate libdeflate.h src-libdeflate "${QV_LIBDEFLATE_SOURCE:-}") || exit 1
  rm -rf "$libdeflate"
  mkdir -p "$libdeflate/include" "$libdeflate/lib" "$deps/src-libdeflate/obj"
  local unit
  for unit in deflate_decompress utils x86/cpu_features arm/cpu_features adler32 zlib_decompress; do
    $triplet-gcc -O2 -std=c99 -fvisibility=hidden -D_ANSI_SOURCE -I"$dir" -c "$dir/lib/$unit.c" \
      -o "$deps/src-libdeflate/obj/${unit//\//_}.o"
  done
  $triplet-ar rcs "$libdeflate/lib/libdeflate.a" "$deps/src-libdeflate/obj"/*.o
  cp "$dir/libdeflate.h" "$libdeflate/include/"
}

[ -f "$libdeflate/lib/libdeflate.a" ] && [ -f "$libdeflate/include/libdeflate.h" ] || build_libdeflate

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBZIP2_INCLUDE_DIR="$bzip2/include" \
  -DBZIP2_LIBRARY_RELEASE="$bzip2/lib/libbz2.a" \
  -DLIBDEFLATE_INCLUDE_DIR="$libdeflate/include" \
  -DLIBDEFLATE_LIBRARY="$libdeflate/lib/libdeflate.a" \
  -DZLIB_INCLUDE_DIR=/usr/$triplet/include \
  -DZLIB_LIBRARY_RELEASE=/usr/$triplet/lib/libz.a \
  "$@"

# The 64-bit stage: KbMedia Player x64 loads 64-bit plug-ins of the same interface.
if [ "$triplet" = x86_64-w64-mingw32 ]; then
  cmake --build "$build" --target kmp_x64
  exit 0
fi
cmake --build "$build"
# The sources the first stage fetched serve the second and the command-line tool.
first_source() { find "$deps/$1" -mindepth 1 -maxdepth 1 -type d -name "$2-*" 2>/dev/null | head -n 1; }
QV_WINDOWS_TRIPLET=x86_64-w64-mingw32 \
  QV_BZIP2_SOURCE=${QV_BZIP2_SOURCE:-$(first_source src bzip2)} \
  QV_LIBDEFLATE_SOURCE=${QV_LIBDEFLATE_SOURCE:-$(first_source src-libdeflate libdeflate)} \
  "$0" "$build/x64" "$@"

# The command-line tool, quorvane.exe, for 64-bit Windows: a build of its own
# in <build-dir>/cli-x64 (tools/windows/build-cli.sh), with the same sources.
QV_BZIP2_SOURCE=${QV_BZIP2_SOURCE:-$(first_source src bzip2)} \
  QV_LIBDEFLATE_SOURCE=${QV_LIBDEFLATE_SOURCE:-$(first_source src-libdeflate libdeflate)} \
  "$root/tools/windows/build-cli.sh" "$build/cli-x64" "$@"
