#!/usr/bin/env bash
# Builds the release archives from scratch and writes them under dist/:
#
#   dist/quorvane-VERSION-win32.zip          the Windows plug-ins (the Winamp 2
#                                            in_quorvane.dll among them, and
#                                            x64/quorvane.kpi for KbMedia Player
#                                            x64), the command-line tool
#                                            quorvane.exe (64-bit), the web page
#                                            quorvane.html, LICENSE, the
#                                            third-party notices, README-ja.txt,
#                                            README-en.txt and SHA256SUMS
#   dist/quorvane-VERSION-linux-x86_64.tar.gz  what `cmake --install` installs
#                                            (bin/, lib/, share/ with the web page
#                                            quorvane.html), to unpack into a
#                                            prefix such as ~/.local, with
#                                            share/doc/quorvane/SHA256SUMS
#   dist/SHA256SUMS                          the sums of the two archives
#
#   tools/release.sh [--work DIR] [--out DIR]
#
# VERSION is project(VERSION) in the top CMakeLists.txt. Two runs on one
# commit give byte-identical archives, wherever the tree lies: every time
# stamp is the commit's (SOURCE_DATE_EPOCH, taken from git unless set), no
# build path reaches a binary, the binaries are stripped at link time (a
# Windows DLL's header then keeps the time 0), and entries are sorted with
# fixed owners and modes. The builds go to --work (default build-dist/),
# which is emptied first; CMAKE_BUILD_PARALLEL_LEVEL limits their jobs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$root/build-dist
out=$root/dist
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--work DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
work=$(realpath -m "$work")
out=$(realpath -m "$out")

"$root/tools/install-deps.sh" --release

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    { echo "not a git checkout: set SOURCE_DATE_EPOCH to the sources' time" >&2; exit 1; }
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=normal)" ]; then
    echo "warning: the working tree differs from commit $(git -C "$root" rev-parse --short HEAD);" \
         "the archives hold the changes" >&2
  fi
fi
export SOURCE_DATE_EPOCH
# zip keeps local times: one zone for every run.
export TZ=UTC LC_ALL=C

rm -rf "$work"
mkdir -p "$work" "$out"

# Paths inside the binaries (__FILE__ in a library's messages) become relative.
prefix_map="-ffile-prefix-map=$root/= -ffile-prefix-map=$work/="
release_options=(
  -DQV_DELIVERABLES_ONLY=ON
  "-DCMAKE_C_FLAGS=$prefix_map" "-DCMAKE_CXX_FLAGS=$prefix_map"
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DCMAKE_SHARED_LINKER_FLAGS_RELEASE=-s -DCMAKE_MODULE_LINKER_FLAGS_RELEASE=-s
)

echo "== Windows plug-ins and quorvane.exe"
"$root/tools/windows/build.sh" "$work/windows" "${release_options[@]}" > "$work/windows.log" 2>&1 ||
  { tail -n 40 "$work/windows.log" >&2; exit 1; }

echo "== Linux tool and plug-ins"
{ cmake -S "$root" -B "$work/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WEB=ON \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "${release_options[@]}" &&
  cmake --build "$work/linux"; } > "$work/linux.log" 2>&1 || { tail -n 40 "$work/linux.log" >&2; exit 1; }

version=$(sed -n 's/^#define QV_VERSION "\(.*\)"$/\1/p' "$work/linux/generated/quorvane_version.h")
[ -n "$version" ] || { echo "no QV_VERSION in the generated header" >&2; exit 1; }
grep -qE "^## ${version//./\\.}( |$)" "$root/CHANGELOG.md" ||
  { echo "CHANGELOG.md has no section \"## $version\"" >&2; exit 1; }

# Sorted file names under a folder, one a line, relative to it.
list_files() { (cd "$1" && find . -type f -printf '%P\n' | sort); }

# SUMS (a path under DIR): the sums of every other file under DIR.
write_sums() {
  local dir=$1 sums=$2
  (cd "$dir" && list_files . | tr '\n' '\0' | xargs -0 sha256sum) > "$work/sums"
  mkdir -p "$(dirname "$dir/$sums")"
  mv "$work/sums" "$dir/$sums"
}

# Every file gets the commit's time, and a mode from its executable bit alone.
normalise() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -perm /111 -exec chmod 755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

win_name=quorvane-$version-win32
linux_name=quorvane-$version-linux-x86_64

echo "== $win_name.zip"
stage=$work/stage-windows
mkdir -p "$stage"
find "$work/windows/plugins" -maxdepth 1 -type f ! -name '*.a' -exec cp {} "$stage/" \;
[ -n "$(ls "$stage")" ] || { echo "the Windows build made no plug-in" >&2; exit 1; }
# KbMedia Player x64's plug-in from the Windows build's 64-bit stage, and the
# web page, which opens in any browser.
mkdir -p "$stage/x64"
cp "$work/windows/x64/plugins/quorvane.kpi" "$stage/x64/"
cp "$work/linux/web/quorvane.html" "$stage/"
# The command-line tool for 64-bit Windows, beside the plug-ins.
cp "$work/windows/cli-x64/bin/quorvane.exe" "$stage/" || { echo "the Windows build made no quorvane.exe" >&2; exit 1; }
for guide in README-ja.txt README-en.txt; do
  sed "s/@VERSION@/$version/g" "$root/packaging/$guide" > "$stage/$guide"
done
# Notepad before Windows 10 shows LF-only text as one line.
for doc in LICENSE packaging/THIRD-PARTY-NOTICES.txt; do
  sed 's/\r*$/\r/' "$root/$doc" > "$stage/$(basename "$doc")"
done
write_sums "$stage" SHA256SUMS
normalise "$stage"
rm -f "$out/$win_name.zip"
(cd "$stage" && list_files . | zip -X -D -q -9 "$out/$win_name.zip" -@)

echo "== $linux_name.tar.gz"
stage=$work/stage-linux
cmake --install "$work/linux" --prefix "$stage" > "$work/install.log"
write_sums "$stage" share/doc/quorvane/SHA256SUMS
normalise "$stage"
# Files only: unpacking into an existing prefix leaves its folders' modes and times alone.
list_files "$stage" > "$work/linux-files"
tar -C "$stage" --no-recursion -T "$work/linux-files" --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --format=gnu -cf - | gzip -n -9 > "$out/$linux_name.tar.gz"

(cd "$out" && sha256sum "$win_name.zip" "$linux_name.tar.gz" > SHA256SUMS)
echo "release $version (sources of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M UTC')) in $out:"
(cd "$out" && ls -l "$win_name.zip" "$linux_name.tar.gz" SHA256SUMS)
