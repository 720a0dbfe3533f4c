#!/usr/bin/env bash
# Checks a deliverable's symbol tables against what its host relies on.
#
#   check-exports.sh <plug-in file> <export>... [--allow-import <dll>]...
#
# A Windows file (read with the MinGW objdump) must export exactly the named
# entry points under their plain names, with no @N decoration, and import
# only Windows system libraries plus any --allow-import library the host
# provides. A native .so must export exactly the named entry points.
set -uo pipefail

[ $# -ge 2 ] || { echo "usage: $0 <plug-in file> <export>... [--allow-import <dll>]..." >&2; exit 2; }
file=$1
shift
expected=()
allowed=(kernel32.dll user32.dll msvcrt.dll advapi32.dll ntdll.dll)
while [ $# -gt 0 ]; do
  case $1 in
    --allow-import) allowed+=("$(echo "$2" | tr 'A-Z' 'a-z')"); shift 2 ;;
    *) expected+=("$1"); shift ;;
  esac
done
[ -f "$file" ] || { echo "missing $file" >&2; exit 1; }

failed=0
case $file in
  *.so)
    exports=$(nm -D --defined-only "$file" | awk '{ print $NF }' | sort) ;;
  *)
    # The 64-bit objdump reads the 32-bit files too.
    objdump=x86_64-w64-mingw32-objdump
    command -v $objdump > /dev/null || objdump=i686-w64-mingw32-objdump
    dump=$($objdump -p "$file") || exit 1
    # The names follow the "[Ordinal/Name Pointer] Table" line, one "[ n] name" each.
    exports=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                                           on && /^\t\[ *[0-9]+\] / { print $NF; next }
                                           on { on = 0 }' | sort)
    imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print tolower($NF) }' | sort -u)
    for dll in $imports; do
      case " ${allowed[*]} " in
        *" $dll "*) ;;
        *) echo "$file imports $dll, which is not a Windows system library"; failed=1 ;;
      esac
    done
    if printf '%s\n' "$exports" | grep -q '@'; then
      echo "$file exports decorated names:"; printf '%s\n' "$exports" | grep '@'; failed=1
    fi ;;
esac

want=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$exports" != "$want" ]; then
  echo "$file exports:"; printf '  %s\n' $exports
  echo "expected:"; printf '  %s\n' $want
  failed=1
fi
[ $failed -eq 0 ] && echo "$file: exports $(echo $exports)"
exit $failed
