#!/usr/bin/env bash
# Archive extraction where names and entries are awkward: control characters
# in names, selections by folder, any depth, letter case and '\', an entry
# named as an input archive, a decoded sound named as another entry, a failed
# entry inside folders of its own, name parts too long for the file system.
#   archive_faults_test.sh TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP
# shellcheck source=tests/cli/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"
"$make_archives" tests "$work/fixtures" || fail "writing the test archives"
fixtures=$work/fixtures

# Control characters are shown escaped by list and by extract's report; --json escapes them its own way.
run archive list "$fixtures/controls.pak"
grep -qxF '  raw               7          7  bad\nname.txt' "$work/out" || fail "list shows a raw newline: $(cat -A "$work/out")"
grep -qF 'esc\x1b[31mred.txt' "$work/out" || fail "list shows a raw escape: $(cat -A "$work/out")"
! grep -q $'\x1b' "$work/out" || fail "an escape character reached the output"
run archive extract -o "$work/controls" "$fixtures/controls.pak"
expect_status 0 "extract controls.pak"
[ "$(wc -l < "$work/out")" -eq 2 ] && grep -qF 'bad\nname.txt' "$work/out" || fail "extract's report: $(cat -A "$work/out")"
[ "$(cat "$work/controls/bad"$'\n'"name.txt")" = newline ] || fail "the entry with a newline was not written under its name"
run archive list --json "$fixtures/controls.pak"
grep -qF '"bad\nname.txt"' "$work/out" && grep -qF '"esc\u001b[31mred.txt"' "$work/out" || fail "--json: $(cat "$work/out")"

# Selection: each row is the status, the files written (sorted, or -) and the selection.
set -f
music=$samples/archives/music.nsa
while read -r want written args; do
  rm -rf "$work/pick"
  run archive extract -q -o "$work/pick" "$music" -- $args
  expect_status "$want" "selection $args"
  got=$(cd "$work/pick" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ',')
  [ "${got:-,}" = "${written//-/},"  ] || [ "$got" = "$written," ] || fail "selection $args wrote '$got', expected '$written'"
done << 'ROWS'
0 bgm/loop.wdt bgm/
0 bgm/loop.wdt BGM/LOOP.WDT
0 bgm/loop.wdt bgm\loop.wdt
0 bgm/loop.wdt **/loop.wdt
0 bgm/loop.wdt,readme.txt,voice/v001.nbz.wav,音楽/tone.nwa **
0 voice/v001.nbz.wav **.wav
0 readme.txt,voice/v001.nbz.wav *.txt voice/
1 - bgm/*.nothing
ROWS
set +f

# --force never replaces an input archive of the call, nor lets --decode-audio
# replace another entry; both are refused before anything is written.
mkdir -p "$work/inputs"
cp "$fixtures/arc.pak" "$fixtures/update.pak" "$work/inputs/"
run archive extract --force -o "$work/inputs" "$work/inputs/arc.pak" "$work/inputs/update.pak"
expect_status 1 "an entry named as an input archive"
expect_err "an archive of this call; not written" "an entry named as an input archive"
cmp -s "$work/inputs/arc.pak" "$fixtures/arc.pak" || fail "--force replaced the input archive arc.pak"
[ -f "$work/inputs/x.txt" ] || fail "the other entries were not extracted"
run archive extract --force --decode-audio -o "$work/decoded" "$fixtures/decoded.pak"
expect_status 1 "a decoded sound named as another entry"
expect_err "its WAVE would replace the entry se/tone.nwa.wav of this call" "a decoded sound named as another entry"
[ "$(cat "$work/decoded/se/tone.nwa.wav")" = "an entry of its own" ] || fail "the decoded sound replaced the entry"
cmp -s "$work/decoded/se/tone.nwa" "$fixtures/decoded.pak" 2> /dev/null; [ -f "$work/decoded/se/tone.nwa" ] ||
  fail "the sound entry itself was not written"

# A failed entry leaves no folders behind that the run made for it.
run archive extract -o "$work/broken" "$fixtures/broken.nsa"
expect_status 1 "a damaged NBZ entry"
[ -f "$work/broken/ok.txt" ] || fail "the intact entry of broken.nsa was not written"
[ ! -e "$work/broken/deep" ] || fail "the failed entry left its folders: $(find "$work/broken")"
mkdir -p "$work/kept/deep/dir"
run archive extract -o "$work/kept" "$fixtures/broken.nsa"
[ -d "$work/kept/deep/dir" ] || fail "a folder that was there before the run was removed"

# Name parts longer than 255 bytes are shortened at a character boundary,
# keep their extension, are made unique, and are said once per archive.
run archive extract -o "$work/long" "$fixtures/longparts.pak"
expect_status 0 "long name parts"
[ "$(grep -c 'shortened' "$work/err")" -eq 1 ] || fail "long name parts: $(cat "$work/err")"
names=$(cd "$work/long" && ls)
[ "$(printf '%s\n' "$names" | wc -l)" -eq 3 ] || fail "long name parts wrote: $names"
for name in $names; do
  [ "$(printf '%s' "$name" | wc -c)" -le 255 ] || fail "$name is longer than 255 bytes"
  case "$name" in *.txt) ;; *) fail "$name lost its extension" ;; esac
done
printf '%s\n' "$names" | grep -q '~2\.txt$' || fail "no shortened name was made unique: $names"
[ "$(cat "$work/long"/*~2.txt)" = second ] || fail "the second long name does not hold its own entry"
# Damaged indexes: a flipped byte in the entry count, and an archive cut
# inside its index. The data base says where the records end; the intact
# entries are extracted, and the call says "damaged" and fails.
"$tool" archive extract -q -o "$work/intact" "$music" > /dev/null 2>&1 || fail "extracting music.nsa"
{ printf '\001'; tail -c +2 "$music"; } > "$work/flipped.nsa"
run archive list "$work/flipped.nsa"
expect_status 1 "list an NSA with a flipped count"
expect_err "damaged archive: its index does not agree with its head" "list an NSA with a flipped count"
[ "$(grep -c '^  ' "$work/out")" -eq 4 ] || fail "the flipped count listed: $(head -c 600 "$work/out")"
run archive extract -q -o "$work/flipped" "$work/flipped.nsa"
expect_status 1 "extract an NSA with a flipped count"
diff -r "$work/intact" "$work/flipped" > /dev/null || fail "the flipped count extracted other files: $(cd "$work/flipped" && find . | head)"
# A record that lies (a stored size of 0xFFFFFFFF) is named, left out, and the rest extracted.
cp "$music" "$work/lying.nsa"
printf '\377\377\377\377' | dd of="$work/lying.nsa" bs=1 seek=48 conv=notrunc 2> /dev/null
run archive extract -q -o "$work/lying" "$work/lying.nsa"
expect_status 1 "an NSA record that lies"
expect_err "lying.nsa: bgm/loop.wdt: left out: its record points outside the archive" "an NSA record that lies"
expect_err "damaged archive: 1 index record is cut or points outside the archive" "an NSA record that lies"
[ ! -e "$work/lying/bgm" ] && [ -f "$work/lying/readme.txt" ] && [ -f "$work/lying/voice/v001.nbz.wav" ] ||
  fail "an NSA record that lies: $(find "$work/lying")"

# A PAK whose count says more records than its index holds, or none.
pak=$samples/archives/scenes.pak
"$tool" archive extract -q -o "$work/pak-intact" "$pak" > /dev/null 2>&1 || fail "extracting scenes.pak"
for count in '\006' '\000'; do
  cp "$pak" "$work/count.pak"
  printf "$count" | dd of="$work/count.pak" bs=1 seek=4 conv=notrunc 2> /dev/null
  rm -rf "$work/pak-count"
  run archive extract -q -o "$work/pak-count" "$work/count.pak"
  expect_status 1 "a PAK whose count lies"
  expect_err "damaged archive: its index does not agree with its head" "a PAK whose count lies"
  diff -r "$work/pak-intact" "$work/pak-count" > /dev/null || fail "a PAK whose count lies: $(find "$work/pak-count")"
done
base=$(od -An -tu1 -j2 -N4 "$music" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
head -c $((base - 3)) "$music" > "$work/cut.nsa"
run archive list "$work/cut.nsa"
expect_status 1 "list an NSA cut inside its index"
expect_err "damaged archive: 1 index record is cut or points outside the archive; only the entries of its 3 whole records are used" \
  "list an NSA cut inside its index"
expect_err "readme.txt: warning: the archive ends 0 bytes into its data" "list an NSA cut inside its index"
[ "$(grep -c '^  ' "$work/out")" -eq 3 ] && ! grep -q 'v001' "$work/out" ||
  fail "an NSA cut inside its index listed: $(cat "$work/out")"
# Errors say what is wrong and how much is missing: an archive cut inside
# the data of its last entry, and an NBZ entry whose stream is no bzip2.
size=$(wc -c < "$music")
head -c $((size - 1000)) "$music" > "$work/short.nsa"
run archive list "$work/short.nsa"
expect_status 0 "list an NSA cut inside its last entry"
expect_err "short.nsa: voice/v001.nbz.wav: warning: the archive ends 3,646 bytes into its data, of 4,646 stored bytes" \
  "list an NSA cut inside its last entry"
run archive extract -o "$work/short" "$work/short.nsa"
expect_status 1 "extract an NSA cut inside its last entry"
expect_err "voice/v001.nbz.wav: the archive ends 3,646 bytes into its data, of 4,646 stored bytes; not written" \
  "extract an NSA cut inside its last entry"
[ -f "$work/short/readme.txt" ] && [ ! -e "$work/short/voice" ] || fail "the intact entries of short.nsa: $(find "$work/short")"
run archive extract -o "$work/broken2" "$fixtures/broken.nsa"
grep -qE "deep/dir/broken.nbz.wav: its nbz data are damaged at byte [0-9,]+ of 32; not written" "$work/err" ||
  fail "a damaged NBZ stream: $(cat "$work/err")"
run archive extract -o "$work/flipped" "$fixtures/flipped.pak"
expect_status 1 "a damaged deflate stream"
grep -qE "se/tone.raw: its [a-z]+ data are damaged at byte [0-9,]+ of [0-9,]+; not written" "$work/err" ||
  fail "a damaged deflate stream: $(cat "$work/err")"
finish archive_faults_test
