#!/usr/bin/env bash
# quorvane.exe under 64-bit Wine, on an English system locale, against the
# native tool built from the same sources: names in Japanese and Chinese with
# spaces, files given as a drop gives them (full Windows paths, no command),
# -p through a pipe, FLAC, -j, archives and selections, archive create (the
# same archives, --from, the refusals), the messages and exit codes, names
# Windows keeps for devices, hostile and damaged files, Ctrl-C, and no
# temporary file left behind.
#
#   windows_cli_test.sh EXE NATIVE-TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP WINE-PREFIX
set -u
exe=$(realpath "$1")
native=$(realpath "$2")
prefix=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/cli/cli_lib.sh
. "$here/cli_lib.sh" "$native" "$(realpath "$3")" "$4" "$5"
# shellcheck source=tools/windows/wine-env.sh
. "$here/../../tools/windows/wine-env.sh"
export WINEARCH=win64
# English: the system code page is 1252, in which no Japanese name can be spelt.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
[ -f "$exe" ] || { echo "no $exe"; exit 1; }
[ -x /usr/lib/wine/wine64 ] || { echo "64-bit Wine (wine64) is not installed"; exit 1; }
qv_wine_prepare "$prefix" || exit 1
# Runs the exe with its output in $work/out and $work/err; sets $status.
wrun() { wine "$exe" "$@" > "$work/out" 2> "$work/err" < /dev/null; status=$?; }
# The same in folder $1.
wrun_in() {
  local dir=$1
  shift
  (cd "$dir" && exec wine "$exe" "$@") > "$work/out" 2> "$work/err" < /dev/null
  status=$?
}
same_file() { cmp -s "$1" "$2" || { fail "$3: $1 differs from $2"; diff "$1" "$2" | head -c 1500; }; }
no_leftovers() {
  local left
  left=$(find "$1" -name '*.part-*')
  [ -z "$left" ] || fail "$2: temporary files left: $left"
}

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

# archive create: every tree of create_trees.sh in every format and
# compression setting, the folder given as a full Windows path and -o with
# Windows separators: byte for byte the native tool's archive of the same tree.
"$here/create_trees.sh" "$work/trees" || fail "building the trees to pack"
mkdir -p "$work/created-win/sub" "$work/created-native/sub"
for tree in one empty deep sjis mixed large many; do
  for setting in nsa:none nsa:auto nsa:lzss nsa:nbz sar:none sar:auto pak:none pak:auto pak:deflate; do
    format=${setting%%:*}
    compress=${setting#*:}
    archive=$tree-$compress.$format
    wrun_in "$work/created-win" archive create -q --compress "$compress" -o "sub\\$archive" \
      "$(qv_wine_path "$work/trees/$tree")"
    expect_status 0 "archive create of $tree as $format --compress $compress"
    "$tool" archive create -q --compress "$compress" -o "$work/created-native/sub/$archive" "$work/trees/$tree"
    same_file "$work/created-win/sub/$archive" "$work/created-native/sub/$archive" "archive create of $archive"
  done
done
# Other code pages: the same names, or the same refusal (BIG5 and CP1252 have no ソ).
for encoding in UTF-8 GBK CP949 EUC-JP BIG5 CP1252; do
  wrun_in "$work/created-win" archive create -q --encoding $encoding -o "sjis-$encoding.pak" ../trees/sjis
  win_status=$status
  (cd "$work/created-native" &&
     "$tool" archive create -q --encoding $encoding -o "sjis-$encoding.pak" ../trees/sjis 2> "$work/encoding-err")
  [ $win_status -eq $? ] || fail "archive create --encoding $encoding: exit $win_status"
  same_file "$work/err" "$work/encoding-err" "the messages of archive create --encoding $encoding"
  [ $win_status -ne 0 ] ||
    same_file "$work/created-win/sjis-$encoding.pak" "$work/created-native/sjis-$encoding.pak" "--encoding $encoding"
done
# The summary line, and --from: a patched script replaces its entry, a new
# file joins, the other entries keep their stored bytes.
mkdir -p "$work/patch/CG" "$work/patch/音声"
echo "translated script" > "$work/patch/script.txt"
echo "new" > "$work/patch/CG/new.txt"
echo "声" > "$work/patch/音声/追加.txt"
for side in win native; do
  cp "$work/created-native/sub/mixed-auto.nsa" "$work/created-native/sub/mixed-auto.pak" "$work/created-$side/"
done
wrun_in "$work/created-win" archive create -o summary.nsa "..\\trees\\mixed"
expect_status 0 "archive create with its summary"
(cd "$work/created-native" && "$tool" archive create -o summary.nsa ../trees/mixed) > "$work/summary-native"
same_file "$work/out" "$work/summary-native" "the summary of archive create"
for format in nsa pak; do
  wrun_in "$work/created-win" archive create -q --from "mixed-auto.$format" -o "patched.$format" ../patch
  expect_status 0 "archive create --from a $format"
  (cd "$work/created-native" && "$tool" archive create -q --from "mixed-auto.$format" -o "patched.$format" ../patch)
  same_file "$work/created-win/patched.$format" "$work/created-native/patched.$format" "archive create --from $format"
done
# A folder and an output past Windows' usual limit of 260 characters.
long=$work/long
for i in 1 2 3 4 5; do long=$long/$(printf 'f%.0s' $(seq 1 60))$i; done
mkdir -p "$long"
cp -R "$work/trees/deep" "$long/deep"
wrun archive create -q -o "$(qv_wine_path "$long")\\deep.pak" "$(qv_wine_path "$long/deep")"
expect_status 0 "archive create past 260 characters"
same_file "$long/deep.pak" "$work/created-native/sub/deep-auto.pak" "archive create past 260 characters"
[ "$(ls -A "$long")" = "deep
deep.pak" ] || fail "archive create past 260 characters left: $(ls -A "$long")"
[ -z "$(find "$work/created-win" -name '.quorvane-spool-*' -o -name '*.part-*')" ] ||
  fail "archive create left temporary files: $(find "$work/created-win" -name '.*')"
# The refusals, with the native tool's messages and status, and nothing left
# beside the inputs. Links cannot be made under Wine (mklink makes none, and
# Unix links show as the files they lead to), so a link out of the folder is
# not tested here; a link to a folder that contains it is refused by the file
# numbers, which the Unix link keeps.
for side in win native; do
  (cd "$work" && mkdir -p "refuse-$side" && cd "refuse-$side" &&
    mkdir -p accent case hangul loop/sub && echo a > case/Name.txt && echo b > case/NAME.TXT &&
    echo a > "hangul/한.txt" && echo a > accent/café.txt && echo a > loop/sub/a.txt && ln -s .. loop/sub/up &&
    echo keep > exists.nsa)
done
# A best fit would write é as e in CP932: it is refused as on Linux.
for call in "-o out.nsa case" "-o out.nsa hangul" "-o out.sar accent" "-o out.pak loop" "-o exists.nsa case/Name.txt" \
            "--encoding NO-SUCH-CODEPAGE -o out.nsa case/Name.txt"; do
  read -ra words <<< "$call"
  wrun_in "$work/refuse-win" archive create "${words[@]}"
  win_status=$status
  (cd "$work/refuse-native" && "$tool" archive create "${words[@]}" > /dev/null 2> "$work/refuse-err")
  native_status=$?
  [ $win_status -eq $native_status ] || fail "archive create $call: exit $win_status, native $native_status"
  [ $win_status -ne 0 ] || fail "archive create $call: not refused"
  # The list of code pages differs (Windows' own, or iconv's), the rest of the message not.
  sed 's/unknown encoding \(.*\) (.*)/unknown encoding \1/' "$work/err" > "$work/refuse-win-err"
  sed -i 's/unknown encoding \(.*\) (.*)/unknown encoding \1/' "$work/refuse-err"
  same_file "$work/refuse-win-err" "$work/refuse-err" "the message of archive create $call"
done
# Nor is a character written as another that iconv's CP932 takes for it (the
# wave dash for the fullwidth tilde): Windows' table holds only the tilde.
mkdir -p "$work/refuse-win/wave" && echo a > "$work/refuse-win/wave/〜.txt"
wrun_in "$work/refuse-win" archive create -o out.nsa wave
expect_status 1 "archive create of a wave dash"
expect_err "wave/〜.txt: its name is not UTF-8 or has a character that CP932 cannot hold" \
  "archive create of a wave dash"
[ "$(cd "$work/refuse-win" && ls -A | tr '\n' ' ')" = "accent case exists.nsa hangul loop wave " ] ||
  fail "archive create refusals left: $(ls -A "$work/refuse-win")"
[ "$(cat "$work/refuse-win/exists.nsa")" = keep ] || fail "archive create changed an existing output"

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

# Ctrl-C typed at the console (a terminal, which Wine makes the console) in
# the middle of a long FLAC, and of an archive create while it packs (its
# spool file there): status 130, and neither the output nor a temporary file
# is left.
# ctrl_c FOLDER FILE-TO-WAIT-FOR ARGUMENT...: prints the exit status.
ctrl_c() {
  (cd "$1" && python3 - "$exe" "$2" "${@:3}" <<'PY'
import os, pty, signal, sys, time
pid, fd = pty.fork()
if pid == 0:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.execvp("wine", ["wine", sys.argv[1]] + sys.argv[3:])
deadline = time.time() + 60
while time.time() < deadline and not any(sys.argv[2] in name for name in os.listdir(".")):
    time.sleep(0.1)
time.sleep(0.5)
os.write(fd, b"\x03")
try:
    while os.read(fd, 4096):
        pass
except OSError:
    pass
print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
PY
)
}
if command -v python3 > /dev/null; then
  result=$(ctrl_c "$work/win/$jp" .part- decode -q -l 50000 -o long.flac "曲 1.dvi")
  [ "$result" = 130 ] || fail "Ctrl-C: status $result, expected 130"
  [ ! -e "$work/win/$jp/long.flac" ] || fail "Ctrl-C: the output was completed"
  no_leftovers "$work/win" "Ctrl-C"
  # Copies of the large tree, packed as NBZ: some seconds of work.
  mkdir -p "$work/slow/in"
  for i in 1 2 3 4 5 6; do cp "$work/trees/large/big.bin" "$work/slow/in/big$i.bin"; done
  result=$(ctrl_c "$work/slow" .quorvane-spool- archive create -q --compress nbz -o slow.nsa in)
  [ "$result" = 130 ] || fail "Ctrl-C in archive create: status $result, expected 130"
  [ "$(ls -A "$work/slow")" = in ] || fail "Ctrl-C in archive create left: $(ls -A "$work/slow")"
else
  echo "skipped: Ctrl-C at the console (no python3 for a terminal)"
fi

finish "quorvane.exe under Wine"
