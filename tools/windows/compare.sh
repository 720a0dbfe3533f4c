#!/usr/bin/env bash
# Runs one host-harness script twice, natively and under Wine, and requires
# the same result: identical standard output, identical exit status and
# identical files left in the working directory.
#
#   compare.sh --native-host <exe> --native-plugin <.so>
#              --windows-host <.exe> --windows-plugin <.dll/.kpi/.spi...>
#              --work <dir> [--prefix <wine prefix>] [--file <fixture>]...
#              -- <harness arguments>...
#
# Every harness takes the plug-in file as its first argument and its
# script after it: <host> <plug-in> <harness arguments>..., and exits with 2
# when it cannot understand the script, which fails the comparison even when
# both sides agree.
# Each side runs in a fresh directory of its own (<work>/native and
# <work>/windows) holding copies of the --file fixtures, so the arguments name
# fixtures and output files by their bare names. Standard output is kept in
# <work>/native.out and <work>/windows.out.
#
# Without --native-host and --native-plugin only the Windows side runs and its
# output and status are passed on: for rules that exist only on Windows.
# Without --prefix, the Wine prefix is <work>/../wine-prefix. The CMake
# function qv_add_wine_comparison (cmake/WineCompare.cmake) adds such a
# comparison as a test.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-env.sh"

native_host= native_plugin= windows_host= windows_plugin= work= prefix=
files=()
while [ $# -gt 0 ]; do
  case $1 in
    --native-host) native_host=$2; shift 2 ;;
    --native-plugin) native_plugin=$2; shift 2 ;;
    --windows-host) windows_host=$2; shift 2 ;;
    --windows-plugin) windows_plugin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --file) files+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for required in windows_host windows_plugin work; do
  [ -n "${!required}" ] || { echo "compare.sh: --${required/_/-} is required" >&2; exit 2; }
done
if [ "${native_host:+set}" != "${native_plugin:+set}" ]; then
  echo "compare.sh: give both --native-host and --native-plugin, or neither" >&2; exit 2
fi
for file in ${native_host:+"$native_host" "$native_plugin"} "$windows_host" "$windows_plugin" "${files[@]}"; do
  [ -f "$file" ] || { echo "compare.sh: missing $file (is the Windows build up to date? tools/windows/build.sh)" >&2; exit 1; }
done
work=$(realpath -m "$work")
windows_host=$(realpath "$windows_host")
windows_plugin=$(qv_wine_path "$windows_plugin")
if [ -n "$native_host" ]; then
  native_host=$(realpath "$native_host")
  native_plugin=$(realpath "$native_plugin")
fi
[ -n "$prefix" ] || prefix=$(dirname "$work")/wine-prefix
qv_wine_prepare "$(realpath -m "$prefix")" || exit 1

fresh_dir() {
  rm -rf "$1" && mkdir -p "$1" || exit 1
  local file
  for file in "${files[@]}"; do cp "$file" "$1/" || exit 1; done
}

fresh_dir "$work/windows"
(cd "$work/windows" && exec wine "$windows_host" "$windows_plugin" "$@") \
  >"$work/windows.out" 2>"$work/windows.err"
windows_status=$?
if [ -z "$native_host" ]; then
  cat "$work/windows.out" "$work/windows.err"
  exit $windows_status
fi

fresh_dir "$work/native"
(cd "$work/native" && exec "$native_host" "$native_plugin" "$@") \
  >"$work/native.out" 2>"$work/native.err"
native_status=$?

failed=0
if [ $native_status -eq 2 ]; then
  echo "the harness did not understand the script"
  failed=1
fi
if [ $native_status -ne $windows_status ]; then
  echo "exit status differs: native $native_status, Windows $windows_status"
  failed=1
fi
if ! cmp -s "$work/native.out" "$work/windows.out"; then
  echo "standard output differs:"
  diff -u --label native "$work/native.out" --label windows "$work/windows.out" | head -40
  failed=1
fi
if ! diff -r -q "$work/native" "$work/windows"; then
  failed=1
fi
if [ $failed -ne 0 ]; then
  echo "--- native stderr"; head -20 "$work/native.err"
  echo "--- Windows stderr"; head -20 "$work/windows.err"
  exit 1
fi
cat "$work/native.out"
exit 0
