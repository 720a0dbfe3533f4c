#!/usr/bin/env bash
# quorvane.exe archive create under 64-bit Wine, against the native tool built
# from the same sources: every tree of create_trees.sh in every format and
# setting, other code pages, --from, paths past 260 characters, the refusals
# with the native messages, Ctrl-C while packing, and nothing left behind.
#
#   windows_create_test.sh EXE NATIVE-TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP WINE-PREFIX
. "$(dirname "${BASH_SOURCE[0]}")/windows_cli_lib.sh" "$@"

# archive create: every tree of create_trees.sh in every format and
# compression setting, the folder given as a full Windows path and -o with
# Windows separators: byte for byte the native tool's archive of the same tree.
"$here/create_trees.sh" "$work/trees" || fail "building the trees to pack"
mkdir -p "$work/created-win/sub" "$work/created-native/sub"
# The tree of 3000 files tests the walk, which no setting changes, at about 8 s
# a run under Wine: it is packed as an NSA and as a PAK.
for tree in one empty deep sjis mixed large many; do
  settings="nsa:none nsa:auto nsa:lzss nsa:nbz sar:none sar:auto pak:none pak:auto pak:deflate"
  [ "$tree" = many ] && settings="nsa:auto pak:auto"
  for setting in $settings; do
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

# Ctrl-C while it packs (its spool file there): status 130, and neither the
# output nor a temporary file is left.
if command -v python3 > /dev/null; then
  # Copies of the large tree, packed as NBZ: some seconds of work.
  mkdir -p "$work/slow/in"
  for i in 1 2 3 4 5 6; do cp "$work/trees/large/big.bin" "$work/slow/in/big$i.bin"; done
  result=$(ctrl_c "$work/slow" .quorvane-spool- archive create -q --compress nbz -o slow.nsa in)
  [ "$result" = 130 ] || fail "Ctrl-C in archive create: status $result, expected 130"
  [ "$(ls -A "$work/slow")" = in ] || fail "Ctrl-C in archive create left: $(ls -A "$work/slow")"
else
  echo "skipped: Ctrl-C while packing (no python3 for a terminal)"
fi

finish "quorvane.exe archive create under Wine"
