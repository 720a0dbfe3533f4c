#!/usr/bin/env bash
# quorvane.exe under 64-bit Wine, on an English system locale, against the
# native tool built from the same sources: names in Japanese and Chinese with
# spaces, files given as a drop gives them (full Windows paths, no command),
# -p through a pipe, FLAC, -j, archives and selections, the messages and
# exit codes, names Windows keeps for devices, hostile and damaged files,
# Ctrl-C, and no temporary file left behind. archive create is
# windows_create_test.sh's.
#
#   windows_cli_test.sh EXE NATIVE-TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP WINE-PREFIX
. "$(dirname "${BASH_SOURCE[0]}")/windows_cli_lib.sh" "$@"

# The same names on both sides: the native tool's outputs are the oracle.
jp="音楽 ループ"
zh="音乐 测试"
for side in win native; do
  mkdir -p "$work/$side/$jp/$zh"
  cp "$samples/loop.dvi" "$work/$side/$jp/曲 1.dvi"
  cp "$samples/tone.px" "$work/$side/$jp/$zh/声 2.px"
  cp "$samples/tone.waf" "$work/$side/$jp/効果音.waf"
  # Korean, and a character outside the BMP (a surrogate pair in UTF-16).
  cp "$samples/tone.kwf" "$work/$side/$jp/음악 🎵.kwf"
done

# info: the same lines, with the names as given.
wrun_in "$work/win/$jp" info --json "曲 1.dvi" "$zh/声 2.px"
expect_status 0 "info with Japanese and Chinese names"
(cd "$work/native/$jp" && "$tool" info --json "曲 1.dvi" "$zh/声 2.px") > "$work/info-native"
same_file "$work/out" "$work/info-native" "info --json"

# decode beside the input, relative names, three jobs.
wrun_in "$work/win/$jp" decode -q -j 3 "曲 1.dvi" "$zh/声 2.px" "効果音.waf" "음악 🎵.kwf"
expect_status 0 "decode -j 3"
(cd "$work/native/$jp" && "$tool" decode -q -j 3 "曲 1.dvi" "$zh/声 2.px" "効果音.waf" "음악 🎵.kwf")
same_file "$work/win/$jp/음악 🎵.kwf.wav" "$work/native/$jp/음악 🎵.kwf.wav" "decode of a Korean name with an emoji"
same_file "$work/win/$jp/曲 1.dvi.wav" "$work/native/$jp/曲 1.dvi.wav" "decode"
same_file "$work/win/$jp/$zh/声 2.px.wav" "$work/native/$jp/$zh/声 2.px.wav" "decode in a Chinese folder"
same_file "$work/win/$jp/効果音.waf.wav" "$work/native/$jp/効果音.waf.wav" "decode -j 3"
no_leftovers "$work/win" "decode"

# A second run keeps what exists and says so in UTF-8; a file kept is no failure.
wrun_in "$work/win/$jp" decode "曲 1.dvi"
expect_status 0 "an existing output"
expect_err "曲 1.dvi.wav already exists and is kept" "an existing output"

# A drop: full Windows paths and no command; the outputs go beside the inputs.
rm -f "$work/win/$jp/曲 1.dvi.wav" "$work/win/$jp/$zh/声 2.px.wav"
wrun "$(qv_wine_path "$work/win/$jp/曲 1.dvi")" "$(qv_wine_path "$work/win/$jp/$zh/声 2.px")"
expect_status 0 "files dropped on the exe"
same_file "$work/win/$jp/曲 1.dvi.wav" "$work/native/$jp/曲 1.dvi.wav" "a dropped file"
same_file "$work/win/$jp/$zh/声 2.px.wav" "$work/native/$jp/$zh/声 2.px.wav" "a dropped file in a Chinese folder"
# A dropped file that is missing is named in the message.
wrun "$(qv_wine_path "$work/win/$jp/曲 1.dvi")" "$(qv_wine_path "$work/win/$jp/無い.dvi")"
expect_status 1 "a drop with a missing file"
expect_err "無い.dvi: cannot open" "a drop with a missing file"

# -o patterns with Windows separators, into a new folder.
wrun_in "$work/win" decode -q -o "出力\\?b.wav" "$jp\\曲 1.dvi"
expect_status 0 "-o with backslashes"
same_file "$work/win/出力/曲 1.wav" "$work/native/$jp/曲 1.dvi.wav" "-o 出力\\?b.wav"

# A name Windows would take for a stream of another file is refused.
wrun decode -o "$(qv_wine_path "$work/win")\\bad:name.wav" "$(qv_wine_path "$work/win/$jp/曲 1.dvi")"
expect_status 1 "an output name with a colon"
expect_err "cannot create" "an output name with a colon"
[ -z "$(find "$work/win" -name '*:*')" ] || fail "a file with a colon in its name was made"

# -p through a pipe: the same bytes, with no CR added.
wine "$exe" decode -p "$(qv_wine_path "$work/win/$jp/曲 1.dvi")" < /dev/null 2> "$work/err" | cat > "$work/piped.wav"
"$tool" decode -p "$work/native/$jp/曲 1.dvi" | cat > "$work/piped-native.wav"
same_file "$work/piped.wav" "$work/piped-native.wav" "-p through a pipe"
# A reader that stops ends the decode quietly, with status 0, as on Linux.
wine "$exe" decode -l 1000 -p "$(qv_wine_path "$work/win/$jp/曲 1.dvi")" < /dev/null 2> "$work/err" | head -c 10 > /dev/null
status=${PIPESTATUS[0]}
expect_status 0 "-p into a pipe closed early"
[ ! -s "$work/err" ] || fail "-p into a pipe closed early: $(head -c 300 "$work/err")"
# Standard input in, standard output out.
wine "$exe" decode -p - < "$samples/tone.px" 2> "$work/err" | cat > "$work/stdin.wav"
"$tool" decode -p - < "$samples/tone.px" > "$work/stdin-native.wav"
same_file "$work/stdin.wav" "$work/stdin-native.wav" "- in, -p out"

# FLAC: the same samples as the native FLAC.
wrun_in "$work/win/$jp" decode -q --format flac -o "?d/?b.flac" "曲 1.dvi" "$zh/声 2.px"
expect_status 0 "FLAC"
(cd "$work/native/$jp" && "$tool" decode -q --format flac -o "?d/?b.flac" "曲 1.dvi" "$zh/声 2.px")
for name in "曲 1.flac" "$zh/声 2.flac"; do
  [ -s "$work/win/$jp/$name" ] || { fail "FLAC: no $name"; continue; }
  "$dump" "$work/win/$jp/$name" > "$work/dump-win"
  "$dump" "$work/native/$jp/$name" > "$work/dump-native"
  same_file "$work/dump-win" "$work/dump-native" "FLAC $name"
done
no_leftovers "$work/win" "FLAC"

# Archives: listing with Shift-JIS and GBK names, and extraction into a Japanese folder.
"$make_archives" tests "$work/fixtures" || fail "writing the test archives"
for archive in "$samples/archives/music.nsa" "$samples/archives/scenes.pak" "$samples/archives/voices.koe"; do
  cp "$archive" "$work/win/$jp/"
done
wrun_in "$work/win/$jp" archive list --json music.nsa scenes.pak voices.koe
expect_status 0 "archive list"
(cd "$samples/archives" && "$tool" archive list --json music.nsa scenes.pak voices.koe) > "$work/list-native"
same_file "$work/out" "$work/list-native" "archive list --json"
wrun archive list --encoding GBK "$(qv_wine_path "$work/fixtures/names.pak")"
grep -qF "音乐.txt" "$work/out" || fail "archive list --encoding GBK: $(cat "$work/out")"
# Names in the code pages where Windows' tables and iconv's agree on these
# bytes, the bytes that convert in neither shown alike as %XX. (They differ
# where one leaves a byte undefined: Windows' CP950 reads its user-defined
# range as private-use characters, and EUC-KR is read as UHC, which extends it.)
for encoding in CP932 SHIFT_JIS GBK CP936 CP949 CP1252 ISO-8859-1 EUC-JP UTF-8; do
  wrun archive list --json --encoding $encoding "$(qv_wine_path "$work/fixtures/names.pak")" \
    "$(qv_wine_path "$work/fixtures/hostile.pak")" "$(qv_wine_path "$samples/archives/music.nsa")"
  "$tool" archive list --json --encoding $encoding "$work/fixtures/names.pak" "$work/fixtures/hostile.pak" \
    "$samples/archives/music.nsa" 2> /dev/null | sed 's|"archive":"[^"]*/|"archive":"|' > "$work/list-native"
  sed 's|"archive":"[^"]*\\\\|"archive":"|' "$work/out" > "$work/list-win"
  same_file "$work/list-win" "$work/list-native" "archive list --encoding $encoding"
done
wrun archive list --encoding NO-SUCH-CODEPAGE "$(qv_wine_path "$work/fixtures/names.pak")"
expect_status 2 "an unknown code page"
wrun_in "$work/win/$jp" archive extract -q --decode-audio -o "展開 先" music.nsa scenes.pak voices.koe
expect_status 0 "archive extract"
mkdir -p "$work/native-extract"
"$tool" archive extract -q --decode-audio -o "$work/native-extract" "$samples/archives/music.nsa" \
  "$samples/archives/scenes.pak" "$samples/archives/voices.koe"
diff -r "$work/win/$jp/展開 先" "$work/native-extract" > "$work/diff" || fail "archive extract: $(head -c 400 "$work/diff")"
wrun_in "$work/win/$jp" archive extract -o "選択" music.nsa -- '音楽/*'
expect_status 0 "archive extract with a Japanese selection"
[ -f "$work/win/$jp/選択/音楽/tone.nwa" ] || fail "archive extract -- 音楽/*: $(ls -R "$work/win/$jp/選択")"
# Selections match as fnmatch matches them on Linux: the same entries, the same refusals.
k=0
for pattern in '*' 'bgm/*.wdt' '[a-v]*/*' '[!a-r]*' '?e*' '*.nwa' 'voice/v00[0-9].nbz' '\*' 'se\/tone.waf'; do
  k=$((k + 1))
  wrun_in "$work/win/$jp" archive extract -q -o "glob $k" music.nsa scenes.pak -- "$pattern"
  win_status=$status
  (cd "$work/native" && "$tool" archive extract -q -o "glob $k" "$samples/archives/music.nsa" \
     "$samples/archives/scenes.pak" -- "$pattern" > /dev/null 2> "$work/native-err")
  native_status=$?
  [ $win_status -eq $native_status ] || fail "-- '$pattern': exit $win_status, native $native_status"
  if [ -d "$work/native/glob $k" ] || [ -d "$work/win/$jp/glob $k" ]; then
    diff -r "$work/win/$jp/glob $k" "$work/native/glob $k" > "$work/diff" 2>&1 || fail "-- '$pattern': $(head -c 300 "$work/diff")"
  fi
done
wrun_in "$work/win/$jp" archive extract -o "悪" "$(qv_wine_path "$work/fixtures/hostile.pak")"
expect_status 1 "a hostile archive"
[ -z "$(find "$work/win" -name '*escape*' -o -name '*drive*' -o -name '*deep*' -o -name 'up.txt')" ] ||
  fail "a hostile archive wrote outside its folder"
# Entries that Windows would take for a device or a stream are not written;
# the others are. A SAR: count, data base, then name, offset and size each.
be32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"; }
names=("CON.txt" "sub/a:b.txt" "ok.txt" "dot./x.txt")
base=6
for name in "${names[@]}"; do base=$((base + ${#name} + 9)); done
{
  printf '\x00\x04'; be32 $base
  for i in 0 1 2 3; do printf '%s\x00' "${names[$i]}"; be32 $((i * 2)); be32 2; done
  printf 'c\nd\no\nx\n'
} > "$work/devices.sar"
wrun archive extract --force -o "$(qv_wine_path "$work/devices")" "$(qv_wine_path "$work/devices.sar")"
expect_status 1 "entries named as devices"
[ "$(cat "$work/devices/ok.txt" 2> /dev/null)" = o ] || fail "the plain entry beside devices: $(cat "$work/err")"
[ "$(find "$work/devices" -type f | wc -l)" -eq 1 ] || fail "entries named as devices were written: $(find "$work/devices")"

# An entry cut by the archive's end is not written, and leaves no folder of
# its own behind; the intact entry is written: as the native tool does.
names=("keep/ok.txt" "gone/deep/cut.txt")
base=6
for name in "${names[@]}"; do base=$((base + ${#name} + 9)); done
{
  printf '\x00\x02'; be32 $base
  printf '%s\x00' "${names[0]}"; be32 0; be32 3
  printf '%s\x00' "${names[1]}"; be32 3; be32 100
  printf 'ok\nab'
} > "$work/cut.sar"
wrun archive extract -o "$(qv_wine_path "$work/win-cut")" "$(qv_wine_path "$work/cut.sar")"
expect_status 1 "an entry cut by the archive's end"
"$tool" archive extract -o "$work/native-cut" "$work/cut.sar" > /dev/null 2>&1
diff -r "$work/win-cut" "$work/native-cut" > "$work/diff" 2>&1 || fail "an entry cut short: $(head -c 300 "$work/diff")"
[ -f "$work/win-cut/keep/ok.txt" ] && [ ! -e "$work/win-cut/gone" ] || fail "an entry cut short: $(find "$work/win-cut")"

no_leftovers "$work/win" "archives"

# Errors: a missing file and a folder, by name; usage.
wrun_in "$work/win/$jp" info "無い.dvi" "$zh"
expect_status 1 "a missing file and a folder"
expect_err "無い.dvi: cannot open" "a missing file"
expect_err "$zh: is a directory" "a folder"
wrun
expect_status 2 "no command"
expect_err "a command is needed" "no command"
wrun decode -p "$(qv_wine_path "$work/win/$jp/曲 1.dvi")" -o x.wav
expect_status 2 "-p with -o"

# Hostile and damaged input: the fuzz targets' seeds and regressions, and
# every sample cut short and with bytes overwritten. Each gives the exit
# status and the output of the native tool: no crash, the same refusals.
root=$(cd "$samples/.." && pwd)
bad=$work/bad
mkdir -p "$bad/in" "$bad/win" "$bad/native"
n=0
for file in "$root"/fuzz/*/seeds/* "$root"/fuzz/regressions/*/* "$work/fixtures"/* "$samples"/*; do
  [ -f "$file" ] || continue
  n=$((n + 1))
  name=$n-$(basename "$file")
  cp "$file" "$bad/in/$name"
  size=$(stat -c %s "$file")
  head -c $((size / 2)) "$file" > "$bad/in/$name.half"
  head -c 40 "$file" > "$bad/in/$name.head"
  cp "$file" "$bad/in/$name.overwritten"
  printf '\377\377\377\377\0\0\0\0\377\377\377\377' |
    dd of="$bad/in/$name.overwritten" bs=1 seek=12 conv=notrunc status=none
done
inputs=("$bad/in"/*)
# In groups, as a Windows command line holds at most 32767 characters.
for ((first = 0; first < ${#inputs[@]}; first += 40)); do
  group=("${inputs[@]:first:40}")
  wrun info --json "${group[@]}"
  "$tool" info --json "${group[@]}" > "$work/bad-info" 2> /dev/null
  expect_status $? "info on hostile and damaged files from $(basename "${group[0]}")"
  same_file "$work/out" "$work/bad-info" "info on hostile and damaged files from $(basename "${group[0]}")"
  wrun decode -q -j 4 -l 1.5 -f 1 -o "$(qv_wine_path "$bad/win")/?f.wav" "${group[@]}"
  "$tool" decode -q -j 4 -l 1.5 -f 1 -o "$bad/native/?f.wav" "${group[@]}" > /dev/null 2>&1
  expect_status $? "decode of hostile and damaged files from $(basename "${group[0]}")"
  # Every file as an archive too: most are refused, the archives listed.
  wrun archive list --json "${group[@]}"
  "$tool" archive list --json "${group[@]}" > "$work/bad-list" 2> /dev/null
  expect_status $? "archive list of hostile and damaged files from $(basename "${group[0]}")"
  same_file "$work/out" "$work/bad-list" "archive list of hostile and damaged files from $(basename "${group[0]}")"
done
diff -r "$bad/win" "$bad/native" > "$work/diff" || fail "decode of hostile and damaged files: $(head -c 400 "$work/diff")"
no_leftovers "$bad" "hostile and damaged input"

# Ctrl-C in the middle of a long FLAC: status 130, and neither the output nor
# its temporary file is left.
if command -v python3 > /dev/null; then
  result=$(ctrl_c "$work/win/$jp" .part- decode -q -l 50000 -o long.flac "曲 1.dvi")
  [ "$result" = 130 ] || fail "Ctrl-C: status $result, expected 130"
  [ ! -e "$work/win/$jp/long.flac" ] || fail "Ctrl-C: the output was completed"
  no_leftovers "$work/win" "Ctrl-C"
else
  echo "skipped: Ctrl-C at the console (no python3 for a terminal)"
fi

finish "quorvane.exe under Wine"
