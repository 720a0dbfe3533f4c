#!/usr/bin/env bash
# The release archives as their users get them. tools/release.sh runs on two
# copies of the tree in different folders; then:
#   - the two dist/ folders are byte-identical;
#   - the zip holds exactly the plug-ins, quorvane.exe, the web page and the
#     documents (the tool a stripped 64-bit PE without a link time that needs
#     only system DLLs, and answers --version under 64-bit Wine); each DLL is
#     a stripped 32-bit PE (x64/quorvane.kpi a 64-bit one) without a link time
#     whose exports are its host's names and whose imports are system DLLs
#     (and the player's utf8api.dll for foobar2000), carrying the release
#     number in the texts its host shows; the web page is the Linux archive's;
#   - both guides are UTF-8 with a byte-order mark and CRLF line ends, and name
#     every file of the zip; SHA256SUMS matches;
#   - the Linux archive holds what cmake --install installs, and unpacked into
#     a temporary prefix its tool prints the version and decodes a sample,
#     there and in a root with only the Debian packages its README names
#     (tests/release/clean_root.sh).
#
#   tests/release/release_test.sh [SCRATCH-DIR]
#
# SCRATCH-DIR (default build-release-check/) is emptied first and kept
# afterwards. QV_BZIP2_SOURCE and QV_LIBDEFLATE_SOURCE (see
# tools/windows/build.sh) spare each build the source downloads, QV_WEB_DEPS
# (see web/build.sh) the web page's zlib and bzip2. ffmpeg, when present,
# checks the decoded sample.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(realpath -m "${1:-$root/build-release-check}")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
sde=$(git -C "$root" log -1 --format=%ct) || { echo "FAIL: $root is not a git checkout"; exit 1; }

# The tracked files as they are in the working tree (and new ones not yet
# ignored), without build folders or git's own data.
copy_tree() {
  mkdir -p "$1"
  (cd "$root" && git ls-files -z -c -o --exclude-standard |
     tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$1" -xf -
}
one=$scratch/one/quorvane
two=$scratch/second-copy/sources/q
for tree in "$one" "$two"; do
  copy_tree "$tree"
  echo "release build in $tree"
  if ! (cd "$tree" && SOURCE_DATE_EPOCH=$sde tools/release.sh > "$tree.log" 2>&1); then
    tail -n 30 "$tree.log"
    echo "FAIL: tools/release.sh in $tree"
    exit 1
  fi
done

zip_path=$(ls "$one"/dist/quorvane-*-win32.zip)
version=$(basename "$zip_path" | sed 's/^quorvane-\(.*\)-win32\.zip$/\1/')
tar_path=$one/dist/quorvane-$version-linux-x86_64.tar.gz
[ -f "$tar_path" ] || fail "no $(basename "$tar_path") beside $(basename "$zip_path")"

# Reproducible: the same bytes from both folders, and neither folder's path inside.
for file in "$one"/dist/*; do
  other=$two/dist/$(basename "$file")
  if ! cmp -s "$file" "$other"; then
    fail "$(basename "$file") differs between the two builds"
    # Which files inside differ.
    d=$scratch/diff/$(basename "$file")
    mkdir -p "$d/1" "$d/2"
    case $file in
      *.zip) unzip -q "$file" -d "$d/1"; unzip -q "$other" -d "$d/2" ;;
      *.tar.gz) tar -C "$d/1" -xzf "$file"; tar -C "$d/2" -xzf "$other" ;;
    esac
    diff -rq "$d/1" "$d/2"
  fi
done

declare -A exports=(
  [quorvane]="kmp_GetTestModule"
  [foo_quorvane]="foobar2000_get_interface"
  [cnv_quorvane]="WAC_getVersion WAC_init WAC_enumComponent"
  [in_quorvane]="winampGetInModule2"
  [pembrol]="GetPluginInfo IsSupported GetArchiveInfo GetFileInfo GetFile"
  [tarkfen]="GetPluginInfo IsSupported GetArchiveInfo GetFileInfo GetFile"
  [lumidor]="GetPluginInfo IsSupported GetArchiveInfo GetFileInfo GetFile"
)
# The texts each host shows, with the release number.
declare -A shown=(
  [quorvane.kpi]="Quorvane plugin v$version"
  [foo_quorvane.dll]="$version"
  [cnv_quorvane.wac]="Quorvane to PCM converter v$version"
  [in_quorvane.dll]="Quorvane game sound decoder v$version"
)

echo "== $(basename "$zip_path")"
win=$scratch/unpacked-zip
mkdir -p "$win"
unzip -q "$zip_path" -d "$win" || fail "unzip"
expected="LICENSE README-en.txt README-ja.txt SHA256SUMS THIRD-PARTY-NOTICES.txt cnv_quorvane.wac foo_quorvane.dll
lumidor.spi pembrol.spi quorvane.exe quorvane.kpi tarkfen.spi"
# Beside the 32-bit plug-ins: KbMedia Player x64's, the Winamp 2 one and the web page.
expected="$expected in_quorvane.dll x64/quorvane.kpi quorvane.html"
listed=$(unzip -Z1 "$zip_path" | sort | tr '\n' ' ')
[ "$listed" = "$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')" ] || fail "the zip holds: $listed"
(cd "$win" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS of the zip"
[ "$(wc -l < "$win/SHA256SUMS")" -eq $(($(find "$win" -type f | wc -l) - 1)) ] ||
  fail "SHA256SUMS does not list every other file"

for dll in "$win"/*.kpi "$win"/*.dll "$win"/*.wac "$win"/*.spi; do
  name=$(basename "$dll")
  header=$(i686-w64-mingw32-objdump -p "$dll" 2>/dev/null)
  grep -q '^Magic[[:space:]]*010b' <<< "$header" && grep -q 'file format pei-i386' <<< "$header" ||
    fail "$name is not a 32-bit PE"
  grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' <<< "$header" || fail "$name has a link time"
  grep -q 'symbols stripped' <<< "$header" || fail "$name keeps its symbol table"
  i686-w64-mingw32-objdump -h "$dll" | grep -c '\.debug' > /dev/null && fail "$name keeps debug information"
  allow=()
  [ "$name" = foo_quorvane.dll ] && allow=(--allow-import utf8api.dll)
  "$root/tools/windows/check-exports.sh" "$dll" ${exports[${name%.*}]} "${allow[@]}" > "$scratch/exports.log" ||
    { cat "$scratch/exports.log"; fail "$name: exports or imports"; }
  if [ -n "${shown[$name]:-}" ]; then
    strings -a "$dll" | grep -cxF "${shown[$name]}" > /dev/null || fail "$name does not show \"${shown[$name]}\""
  fi
done

# The command-line tool: a stripped 64-bit PE without a link time that needs
# only system DLLs, and (where 64-bit Wine is installed) runs.
exe=$win/quorvane.exe
header=$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null)
grep -q '^Magic[[:space:]]*020b' <<< "$header" && grep -q 'file format pei-x86-64' <<< "$header" ||
  fail "quorvane.exe is not a 64-bit PE"
grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' <<< "$header" || fail "quorvane.exe has a link time"
grep -q 'symbols stripped' <<< "$header" || fail "quorvane.exe keeps its symbol table"
imports=$(awk '/DLL Name:/ { print tolower($NF) }' <<< "$header" | sort -u | tr '\n' ' ')
[ "$imports" = "kernel32.dll msvcrt.dll shell32.dll user32.dll " ] || fail "quorvane.exe imports $imports"
if [ -x /usr/lib/wine/wine64 ]; then
  version_line=$(. "$root/tools/windows/wine-env.sh" && export WINEARCH=win64 &&
                 qv_wine_prepare "$scratch/wine64-prefix" && wine "$exe" --version < /dev/null 2>&1)
  [ "$version_line" = "quorvane $version" ] || fail "quorvane.exe --version under Wine: $version_line"
else
  echo "skipped: running quorvane.exe (64-bit Wine not installed)"
fi

# The 64-bit KbMedia plug-in: a stripped PE32+ without a link time, exporting the same name.
x64=$win/x64/quorvane.kpi
header=$(x86_64-w64-mingw32-objdump -p "$x64" 2>/dev/null)
grep -q '^Magic[[:space:]]*020b' <<< "$header" && grep -q 'file format pei-x86-64' <<< "$header" ||
  fail "x64/quorvane.kpi is not a 64-bit PE"
grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' <<< "$header" || fail "x64/quorvane.kpi has a link time"
grep -q 'symbols stripped' <<< "$header" || fail "x64/quorvane.kpi keeps its symbol table"
"$root/tools/windows/check-exports.sh" "$x64" kmp_GetTestModule > "$scratch/exports.log" ||
  { cat "$scratch/exports.log"; fail "x64/quorvane.kpi: exports or imports"; }
strings -a "$x64" | grep -cxF "Quorvane plugin v$version" > /dev/null || fail "x64/quorvane.kpi does not show its version"

for guide in README-ja.txt README-en.txt; do
  file=$win/$guide
  [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$guide has no UTF-8 byte-order mark"
  iconv -f UTF-8 -t UTF-8 "$file" > /dev/null 2>&1 || fail "$guide is not UTF-8"
  [ "$(grep -c $'[^\r]$\|^$' "$file")" -eq 0 ] && [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
    fail "$guide has lines without CRLF"
  ! grep -q '@VERSION@' "$file" && grep -qF "$version" "$file" || fail "$guide does not give the version $version"
  for member in $expected; do
    # A folder's files are named with Windows' separator.
    grep -qF "${member//\//\\}" "$file" || fail "$guide does not mention $member"
  done
done
grep -q 'ます' "$win/README-ja.txt" || fail "README-ja.txt is not in Japanese"
for doc in LICENSE THIRD-PARTY-NOTICES.txt; do
  [ "$(grep -c $'[^\r]$\|^$' "$win/$doc")" -eq 0 ] || fail "$doc in the zip has lines without CRLF"
done

echo "== $(basename "$tar_path")"
listing=$(tar -tvzf "$tar_path" --numeric-owner)
! grep -qv '^-[rwx-]\{9\} 0/0 ' <<< "$listing" || fail "the archive holds entries other than files owned by 0/0"
# Exactly what the install rules install, so that new ones come along unasked.
installed=$scratch/installed
cmake --install "$one/build-dist/linux" --prefix "$installed" > /dev/null || fail "cmake --install"
want=$( (cd "$installed" && find . -type f -printf '%P\n'; echo share/doc/quorvane/SHA256SUMS) | sort)
[ "$(tar -tzf "$tar_path" | sort)" = "$want" ] ||
  { diff <(echo "$want") <(tar -tzf "$tar_path" | sort); fail "the archive is not what cmake --install lays out"; }
for file in bin/quorvane lib/gstreamer-1.0/libgstquorvane.so share/doc/quorvane/README.md \
            share/doc/quorvane/LICENSE share/doc/quorvane/CHANGELOG.md share/doc/quorvane/THIRD-PARTY-NOTICES.txt \
            share/doc/quorvane/docs/{architecture,cli,gstreamer,robustness,speed,web}.md; do
  grep -qxF "$file" <<< "$want" || fail "$file is not installed"
done

prefix=$scratch/prefix
mkdir -p "$prefix"
tar -C "$prefix" -xzf "$tar_path" || fail "unpacking the archive"
(cd "$prefix" && sha256sum --quiet -c share/doc/quorvane/SHA256SUMS) || fail "SHA256SUMS of the archive"
for name in "${!exports[@]}"; do
  # No Linux program loads a Winamp 2 module: the archive has none.
  [ "$name" = in_quorvane ] && continue
  plugin=$prefix/lib/quorvane/$name.so
  "$root/tools/windows/check-exports.sh" "$plugin" ${exports[$name]} > "$scratch/exports.log" ||
    { cat "$scratch/exports.log"; fail "$name.so: exports"; }
done
"$root/tools/windows/check-exports.sh" "$prefix/lib/gstreamer-1.0/libgstquorvane.so" gst_plugin_quorvane_get_desc \
  gst_plugin_quorvane_register > "$scratch/exports.log" || { cat "$scratch/exports.log"; fail "libgstquorvane.so: exports"; }
if command -v gst-inspect-1.0 > /dev/null; then
  GST_PLUGIN_PATH=$prefix/lib/gstreamer-1.0 GST_REGISTRY=$scratch/registry.bin gst-inspect-1.0 quorvane |
    grep -q "Version *$version\$" || fail "the unpacked GStreamer plug-in does not load as version $version"
else
  echo "skipped: loading the GStreamer plug-in (gst-inspect-1.0 not installed)"
fi
cmp -s "$win/quorvane.html" "$prefix/share/quorvane/quorvane.html" || fail "the zip's quorvane.html is not the archive's"
[ "$("$prefix/bin/quorvane" --version)" = "quorvane $version" ] || fail "quorvane --version: $("$prefix/bin/quorvane" --version)"
out=$scratch/decoded
mkdir -p "$out"
"$prefix/bin/quorvane" decode -q -o "$out/?b.wav" "$root/samples/tone.wav" "$root/samples/loop.wdt" ||
  fail "the unpacked tool does not decode the samples"
[ -s "$out/loop.wav" ] || fail "no loop.wav"
if command -v ffmpeg > /dev/null; then
  pcm() { ffmpeg -v error -i "$1" -f s16le - | sha256sum; }
  [ "$(pcm "$out/tone.wav")" = "$(pcm "$root/samples/tone.wav")" ] || fail "tone.wav decodes to other samples than ffmpeg reads"
else
  echo "skipped: the samples against ffmpeg (ffmpeg not installed)"
fi

"$root/tests/release/clean_root.sh" "$prefix" "$root/samples" "$scratch/clean-root" || fail "the clean root"

# No folder of either build is named inside any file of either archive.
for dir in "$win" "$prefix"; do
  grep -rlaF -e "$scratch" "$dir" && fail "build paths inside the files above"
done

if [ $failures -eq 0 ]; then
  echo "release $version: two builds byte-identical; $(basename "$zip_path") and $(basename "$tar_path") as expected"
fi
exit $((failures > 0))
