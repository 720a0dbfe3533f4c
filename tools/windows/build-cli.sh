#!/usr/bin/env bash
# Builds the command-line tool for 64-bit Windows (Release, Ninja): quorvane.exe
# in <build-dir>/bin, with everything it needs linked in.
#
#   tools/windows/build-cli.sh <build-dir> [cmake option...]
#
# tools/windows/build.sh runs it into <its build-dir>/cli-x64. Debian has no
# MinGW package of these libraries, so the first run compiles Debian's own
# source packages (apt-get source) into static libraries under
# <build-dir>/deps: bzip2, libdeflate, and libsndfile with the Xiph codecs it
# is built with (FLAC, Ogg, Vorbis, Opus; FLAC is what the tool writes). Later
# runs reuse them. QV_BZIP2_SOURCE and QV_LIBDEFLATE_SOURCE may name unpacked
# source folders, as for build.sh. CLI11 and nlohmann-json are the native
# header-only packages.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [cmake option...]" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "$1")
shift
triplet=x86_64-w64-mingw32
deps=$build/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-x86_64-posix.cmake
. "$root/tools/windows/sources.sh"

build_bzip2() {
  local dir
  dir=$(fetch_source bzip2 bzlib.h src-bzip2 "${QV_BZIP2_SOURCE:-}") || exit 1
  mkdir -p "$prefix/include" "$prefix/lib" "$deps/src-bzip2/obj"
  local unit
  for unit in blocksort huffman crctable randtable compress decompress bzlib; do
    $triplet-gcc -O2 -c "$dir/$unit.c" -o "$deps/src-bzip2/obj/$unit.o"
  done
  $triplet-ar rcs "$prefix/lib/libbz2.a" "$deps/src-bzip2/obj"/*.o
  cp "$dir/bzlib.h" "$prefix/include/"
}

build_libdeflate() {
  local dir
  dir=$(fetch_source libdeflate libdeflate.h src-libdeflate "${QV_LIBDEFLATE_SOURCE:-}") || exit 1
  mkdir -p "$prefix/include" "$prefix/lib" "$deps/src-libdeflate/obj"
  local unit
  for unit in deflate_decompress utils x86/cpu_features arm/cpu_features adler32 zlib_decompress; do
    $triplet-gcc -O2 -std=c99 -fvisibility=hidden -D_ANSI_SOURCE -I"$dir" -c "$dir/lib/$unit.c" \
      -o "$deps/src-libdeflate/obj/${unit//\//_}.o"
  done
  $triplet-ar rcs "$prefix/lib/libdeflate.a" "$deps/src-libdeflate/obj"/*.o
  cp "$dir/libdeflate.h" "$prefix/include/"
}

# A CMake project from Debian source package $1 (top file $2), static, into $prefix.
build_cmake_package() {
  local package=$1 marker=$2
  shift 2
  local dir
  dir=$(fetch_source "$package" "$marker" "src-$package" "") || exit 1
  cmake -S "$dir" -B "$deps/src-$package/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$dir/= ${cflags:-}" "$@" > "$deps/src-$package/build.log" 2>&1 &&
    cmake --build "$deps/src-$package/build" --target install >> "$deps/src-$package/build.log" 2>&1 ||
    { tail -n 30 "$deps/src-$package/build.log" >&2; exit 1; }
}

# This Opus release lacks a file its CMake build includes: its configure script
# builds it, without the fortified string functions that need MinGW's libssp.
build_opus() {
  local dir
  dir=$(fetch_source opus opus.pc.in src-opus "") || exit 1
  (cd "$dir" && ./configure --host=$triplet --prefix="$prefix" --disable-shared --enable-static --disable-doc \
     --disable-extra-programs --disable-stack-protector CPPFLAGS=-D_FORTIFY_SOURCE=0 \
     CFLAGS="-O2 -ffile-prefix-map=$dir/=" &&
   make -j"${CMAKE_BUILD_PARALLEL_LEVEL:-4}" install) > "$deps/src-opus/build.log" 2>&1 ||
    { tail -n 30 "$deps/src-opus/build.log" >&2; exit 1; }
}

# Only the libraries built here, never the native ones.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
build_libraries() {
  rm -rf "$deps"
  build_bzip2
  build_libdeflate
  build_cmake_package libogg ogg.pc.in -DINSTALL_DOCS=OFF
  local ogg=(-DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a")
  build_cmake_package flac include/FLAC/all.h "${ogg[@]}" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DBUILD_CXXLIBS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF
  build_cmake_package libvorbis vorbis.pc.in "${ogg[@]}"
  build_opus
  # A static FLAC is declared as such to the code that calls it.
  cflags=-DFLAC__NO_DLL build_cmake_package libsndfile sndfile.pc.in -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF \
    -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF -DENABLE_PACKAGE_CONFIG=ON -DENABLE_EXTERNAL_LIBS=ON
  grep -q "define HAVE_EXTERNAL_XIPH_LIBS 1" "$deps/src-libsndfile/build/src/config.h" ||
    { echo "libsndfile was built without FLAC" >&2; exit 1; }
  # The header-only libraries, without the rest of the native include folder.
  ln -sfn /usr/include/CLI "$prefix/include/CLI"
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
}
[ -f "$prefix/lib/libsndfile.a" ] || build_libraries

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" \
  -DQV_CLI_HEADERS="$prefix/include" \
  -DBZIP2_INCLUDE_DIR="$prefix/include" \
  -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" \
  -DLIBDEFLATE_INCLUDE_DIR="$prefix/include" \
  -DLIBDEFLATE_LIBRARY="$prefix/lib/libdeflate.a" \
  -DZLIB_INCLUDE_DIR=/usr/$triplet/include \
  -DZLIB_LIBRARY_RELEASE=/usr/$triplet/lib/libz.a \
  "$@"
cmake --build "$build" --target quorvane_cli
