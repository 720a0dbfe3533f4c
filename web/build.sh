#!/usr/bin/env bash
# Builds the web page into <build-dir>/quorvane.html (default: build-web):
#
#   web/build.sh [build-dir]
#
# Needs Debian's emscripten, node and npm (tools/install-deps.sh --tests
# installs them). The first run fetches Debian's zlib and bzip2 source
# packages (apt-get source; tools/install-deps.sh enables the deb-src
# entries) and compiles them with emcc into <build-dir>/deps, and installs the
# npm packages pinned in web/package-lock.json into <build-dir>/npm; later
# runs reuse both. QV_WEB_DEPS names another folder for the compiled zlib and
# bzip2, to share them between builds.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-web}")
deps=$(realpath -m "${QV_WEB_DEPS:-$build/deps}")
jobs=${QV_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6
# emscripten's optimiser loads acorn from Debian's node modules, which a node
# from elsewhere does not search.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

for tool in emcc emcmake node npm; do
  command -v $tool > /dev/null || { echo "$tool not found: run tools/install-deps.sh --tests" >&2; exit 1; }
done

# Fetches Debian's source package $1 into $2; a version that the mirrors no
# longer serve gives way to an older one of the same lists.
fetch_source() {
  local name=$1 dir=$2 version
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$name" > apt-source.log 2>&1) && return 0
  for version in $(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r); do
    (cd "$dir" && apt-get source -qq "$name=$version" >> apt-source.log 2>&1) && return 0
  done
  cat "$dir/apt-source.log" >&2
  echo "apt-get source $name failed: run tools/install-deps.sh --tests to enable the deb-src entries" >&2
  exit 1
}

# Compiles the library units $3... of source package $1 (header $2) into deps/$1.
build_library() {
  local name=$1 header=$2
  shift 2
  local src=$deps/src/$name out=$deps/$name
  rm -rf "$src" "$out"
  fetch_source "$name" "$src"
  local dir
  dir=$(dirname "$(find "$src" -mindepth 2 -maxdepth 2 -name "$header" | head -n 1)")
  [ -f "$dir/$header" ] || { echo "no $name source in $src" >&2; exit 1; }
  mkdir -p "$out/include" "$out/lib" "$src/obj"
  local unit pids=()
  for unit in "$@"; do
    emcc -O2 -c "$dir/$unit.c" -o "$src/obj/$unit.o" &
    pids+=($!)
  done
  local pid
  for pid in "${pids[@]}"; do
    wait "$pid" || { echo "compiling $name failed" >&2; exit 1; }
  done
  emar rcs "$out/lib/lib$name.a" "$src/obj"/*.o
  cp "$dir"/*.h "$out/include/"
}

[ -f "$deps/zlib/lib/libzlib.a" ] ||
  build_library zlib zlib.h adler32 crc32 inflate inftrees inffast zutil infback deflate trees compress uncompr
[ -f "$deps/bzip2/lib/libbzip2.a" ] ||
  build_library bzip2 bzlib.h blocksort huffman crctable randtable compress decompress bzlib

# The npm packages, again only when the lock file changed.
npm_dir=$build/npm
if ! cmp -s "$root/web/package-lock.json" "$npm_dir/package-lock.json" || [ ! -d "$npm_dir/node_modules" ]; then
  rm -rf "$npm_dir"
  mkdir -p "$npm_dir"
  cp "$root/web/package.json" "$root/web/package-lock.json" "$npm_dir/"
  (cd "$npm_dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi

emcmake cmake -S "$root" -B "$build/module" -G Ninja -DCMAKE_BUILD_TYPE=Release ${QV_WERROR:+-DQV_WERROR=ON} \
  -DBZIP2_INCLUDE_DIR="$deps/bzip2/include" -DBZIP2_LIBRARY_RELEASE="$deps/bzip2/lib/libbzip2.a" \
  -DZLIB_INCLUDE_DIR="$deps/zlib/include" -DZLIB_LIBRARY_RELEASE="$deps/zlib/lib/libzlib.a" \
  -DQV_NODE_MODULES="$npm_dir/node_modules" -DQV_WEB_PAGE="$build/quorvane.html" > /dev/null
cmake --build "$build/module" -j "$jobs"
echo "web page: $build/quorvane.html"
