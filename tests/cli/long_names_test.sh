#!/usr/bin/env bash
# Entry names longer than a Susie host's record holds: quorvane lists and
# writes them whole.
#   long_names_test.sh TOOL
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
be32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"
}

# A SAR (count, data base, then name, offset and size per entry) whose two
# names have a file part of 210 and 204 bytes.
first=$(printf 'f%.0s' $(seq 206)).txt
second=dir/$(printf 'g%.0s' $(seq 200)).txt
base=$((6 + ${#first} + 9 + ${#second} + 9))
{
  printf '\x00\x02'; be32 $base
  printf '%s\x00' "$first"; be32 0; be32 5
  printf '%s\x00' "$second"; be32 5; be32 7
  printf 'long\nsecond\n'
} > "$work/long.sar"

"$tool" archive list "$work/long.sar" > "$work/list" 2>&1 || fail "list exited $?: $(head -c 300 "$work/list")"
grep -qxF "  raw               5          5  $first" "$work/list" || fail "the first name is not shown whole: $(cat "$work/list")"
grep -qF "  $second" "$work/list" || fail "the second name is not shown whole"
"$tool" archive extract -q -o "$work/out" "$work/long.sar" > /dev/null 2>&1 || fail "extract exited $?"
[ "$(cat "$work/out/$first" 2>/dev/null)" = long ] || fail "the first entry is not written under its whole name"
[ "$(cat "$work/out/$second" 2>/dev/null)" = second ] || fail "the second entry is not written under its whole name"

[ "$failures" -eq 0 ] || exit 1
echo "long names: all checks passed"
