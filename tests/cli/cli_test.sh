#!/usr/bin/env bash
# The command-line tool end to end: info, decode with loops and fades, WAVE,
# FLAC and raw output, files cut short, archives, batches, messages and exit
# statuses.
#   cli_test.sh TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP
# shellcheck source=tests/cli/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"
"$make_archives" tests "$work/fixtures" || fail "writing the test archives"
fixtures=$work/fixtures

# info --json: one object per line, every key present, for every sample; none needs --oki.
for f in "$samples"/*.*; do
  line=$("$tool" info --json "$f") || { fail "info $f exited $?"; continue; }
  for key in file container assumed codec sampleRate channels bitsPerSample blockAlign totalFrames statedFrames \
             loopFrames loopStart loopEnd lengthMs loopMs playMs bitRate; do
    case "$line" in *"\"$key\":"*) ;; *) fail "info $f lacks $key: $line" ;; esac
  done
  [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "info $f printed more than one line"
done

# Containers by name; the headerless OKI fallback is marked as assumed.
while read -r file container assumed; do
  line=$("$tool" info --json "$samples/$file")
  case "$line" in
    *"\"container\":\"${container//_/ }\",\"assumed\":$assumed"*) ;;
    *) fail "$file: expected container '${container//_/ }' (assumed $assumed): $line" ;;
  esac
done << 'EOF'
loop.wdt StudioMiris_WDT false
tone.waf KID_WAF false
tone_stereo.nwa VisualArts_NWA false
tone.wav RIFF_WAVE false
tone.pcm headerless_OKI_ADPCM true
EOF
line=$("$tool" info --json "$samples/loop.wdt")
case "$line" in
  *'"sampleRate":11025'*'"channels":2'*'"totalFrames":2205'*'"loopFrames":1102'*'"loopStart":1103'*'"loopEnd":2205'*) ;;
  *) fail "loop.wdt info: $line" ;;
esac
play_ms=$(printf '%s' "$line" | json_field playMs)

# Loop options on loop.wdt (11025 Hz, 2205 frames, the last 1102 loop): frames written.
# The fade is seconds times 11025 frames, truncated as vgmstream-cli counts it:
# 0.5 s is 5512 frames, 0.7 s 7717 (7717.49...), 0.7005 s 7723. Fractional
# loops play part of the loop: 2.5 is the intro, 2.5 passes of the loop (2755
# frames, rounded down) and the fade.
while read -r expected args; do
  # shellcheck disable=SC2086
  run decode --force $args -o "$work/loops.wav" "$samples/loop.wdt"
  expect_status 0 "decode $args"
  got=$(frames_of "$work/loops.wav")
  [ "$got" = "$expected" ] || fail "decode $args: $got frames, expected $expected"
done << 'EOF'
58432 -l 2 -f 5
58432 
57330 -l 1
59534 -l 3
58983 -l 2.5
56779 -l 0.5
3307 -F
8819 -l 2 -f 0.5
11024 -l 2 -f 0.7
11030 -l 2 -f 0.7005
2205 -i
2205 -l 1 -f 0
EOF
# The length the loop-and-fade controller states (the player components' length) is what is written.
run decode --force -l 2 -f 5 -o "$work/loops.wav" "$samples/loop.wdt"
got=$(frames_of "$work/loops.wav")
ms=$(( (got * 1000 + 11025 / 2) / 11025 ))
[ $((ms - play_ms)) -le 1 ] && [ $((play_ms - ms)) -le 1 ] || fail "-l 2 -f 5 wrote $ms ms, the controller states $play_ms"

# -L: intro plus one loop pass, with loop points that libsndfile reads back; -i has no loop to mark.
run decode -L -o "$work/smpl.wav" "$samples/loop.wdt"
expect_status 0 "decode -L"
"$dump" "$work/smpl.wav" | grep -qx 'loop 1103 2205' || fail "-L loop points: $("$dump" "$work/smpl.wav" | head -3)"
[ "$(frames_of "$work/smpl.wav")" = 2205 ] || fail "-L frames"
run decode -i -L -o "$work/smpl-i.wav" "$samples/loop.wdt"
! grep -q smpl "$work/smpl-i.wav" && [ "$(frames_of "$work/smpl-i.wav")" = 2205 ] || fail "-i -L wrote a smpl chunk"
run decode -L -o "$work/smpl.flac" "$samples/loop.wdt"
expect_status 2 "-L with FLAC"

# FLAC decodes back to the same samples as WAVE, by the extension or by --format in any case;
# 8-bit samples (unsigned in WAVE) come back the same through ffmpeg.
run decode -o "$work/same.wav" "$samples/tone_stereo.nwa"
run decode -o "$work/same.flac" "$samples/tone_stereo.nwa"
run decode --format FLAC -o "$work/same-format.out" "$samples/tone_stereo.nwa"
samples_of "$work/same.wav" > "$work/wav.txt"
samples_of "$work/same.flac" > "$work/flac.txt"
[ -s "$work/wav.txt" ] && cmp -s "$work/wav.txt" "$work/flac.txt" || fail "FLAC samples differ from WAVE"
cmp -s "$work/same.flac" "$work/same-format.out" || fail "--format FLAC differs from the .flac extension"
{
  printf 'RIFF\x64\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00'
  printf '\x01\x00\x08\x00data\x40\x00\x00\x00'
  for i in 0 1 2 3; do printf '\x80\x90\xa0\xff\x00\x10\x7f\x81\x80\x80\x40\xc0\x20\xe0\x01\xfe'; done
} > "$work/eight.wav"
run decode -o "$work/eight-out.wav" "$work/eight.wav"
cmp -s "$work/eight.wav" "$work/eight-out.wav" || fail "8-bit WAVE is not written byte for byte"
run decode -o "$work/eight.flac" "$work/eight.wav"
if command -v ffmpeg > /dev/null; then
  ffmpeg -v error -i "$work/eight.flac" -f u8 - | cmp -s - <(tail -c +45 "$work/eight.wav") ||
    fail "8-bit FLAC does not decode back to the source samples"
  ffmpeg -v error -i "$work/same.flac" -f s16le - | cmp -s - <(tail -c +45 "$work/same.wav") ||
    fail "ffmpeg reads other samples from the FLAC than the WAVE holds"
  ffmpeg -v error -i "$work/smpl.wav" -f s16le - | cmp -s - <(tail -c $((2205 * 4)) "$work/smpl.wav") ||
    fail "ffmpeg reads other samples from the WAVE with a smpl chunk"
else
  echo "skipped: the ffmpeg checks of FLAC and WAVE (no ffmpeg)"
fi
run decode --raw -i -o "$work/loop.raw" "$samples/loop.wdt"
[ "$(stat -c %s "$work/loop.raw")" -eq $((2205 * 4)) ] || fail "raw size"

# "-" reads standard input, from a file or a pipe.
"$tool" info - < "$samples/loop.wdt" | grep -q '^standard input: StudioMiris WDT' || fail "info - < FILE"
cat "$samples/loop.wdt" | "$tool" decode -o "$work/stdin.wav" - 2> "$work/err"
[ "$(frames_of "$work/stdin.wav")" = 58432 ] || fail "decode from a pipe: $(cat "$work/err")"
cat "$samples/archives/music.nsa" | "$tool" archive list - | grep -q 'bgm/loop.wdt' || fail "archive list from a pipe"
cat "$samples/loop.wdt" | "$tool" decode - 2> "$work/err"
[ $? -eq 2 ] && grep -q 'standard input has no name' "$work/err" || fail "decode - without -o"
# /dev/stdin on a pipe and named pipes are read as "-" is.
cat "$samples/loop.wdt" | "$tool" decode -o "$work/devstdin.wav" /dev/stdin 2> "$work/err"
[ "$(frames_of "$work/devstdin.wav")" = 58432 ] || fail "decode /dev/stdin from a pipe: $(cat "$work/err")"
mkfifo "$work/pipe1" "$work/pipe2"
cat "$samples/loop.wdt" > "$work/pipe1" 2> /dev/null &
writers=$!
cat "$samples/archives/music.nsa" > "$work/pipe2" 2> /dev/null &
writers="$writers $!"
timeout 20 "$tool" info "$work/pipe1" > "$work/out" 2> "$work/err"  # a second open would wait for ever
grep -q "^$work/pipe1: StudioMiris WDT" "$work/out" || fail "info on a named pipe: $(cat "$work/err")"
timeout 20 "$tool" archive list "$work/pipe2" > "$work/out" 2> "$work/err"
grep -q 'bgm/loop.wdt' "$work/out" || fail "archive list on a named pipe: $(cat "$work/err")"
# shellcheck disable=SC2086
kill $writers 2> /dev/null  # a writer that no one read

# Headerless OKI: only *.pcm or --oki; a text file is skipped otherwise.
mkdir -p "$work/oki"
cp "$fixtures/text.txt" "$work/oki/notes.txt"
cp "$fixtures/text.txt" "$work/oki/voice.PCM"
run decode -o "$work/oki/?n.wav" "$work/oki/notes.txt"
expect_status 1 "text file without --oki"
expect_err 'notes.txt: not a recognised sound file' "a text file"
[ ! -e "$work/oki/notes.txt.wav" ] || fail "a text file was decoded without --oki"
run decode -o "$work/oki/?n.wav" "$work/oki/voice.PCM"
expect_status 0 "*.pcm without --oki"
run decode --oki -o "$work/oki/?n.wav" "$work/oki/notes.txt"
expect_status 0 "text file with --oki"
"$tool" info "$work/oki/voice.PCM" | grep -q 'headerless OKI ADPCM (assumed)' || fail "info does not mark the fallback"

# What the decoder does not take is named when it can be told; the --oki hint
# only for files with no recognisable header at all.
mkdir -p "$work/not"
cp "$samples/tone_stereo.nwa" "$work/not/level7.nwa"
printf '\x07' | dd of="$work/not/level7.nwa" bs=1 seek=8 conv=notrunc 2> /dev/null
{ cat "$samples/tone_stereo.nwa"; printf 'xyz'; } > "$work/not/long.nwa"
cp "$samples/tone_stereo.nwa" "$work/not/table.nwa"
printf '\xff\xff\x00\x00' | dd of="$work/not/table.nwa" bs=1 seek=44 conv=notrunc 2> /dev/null
{ printf 'RF64\xff\xff\xff\xffWAVEds64'; head -c 100 /dev/zero; } > "$work/not/big.wav"
while IFS='|' read -r file message; do
  run info "$file"
  expect_status 1 "info $file"
  expect_err "$(basename "$file"): $message" "info $file"
  [ "$message" = "not a recognised sound file (--oki reads it as headerless OKI ADPCM)" ] || ! grep -q -- --oki "$work/err" ||
    fail "info $file suggests --oki: $(cat "$work/err")"
done << EOF
$work/not/level7.nwa|a VisualArts NWA at compression level 7 (0 to 5 decode): not decoded
$work/not/long.nwa|a VisualArts NWA with 3 bytes more than its header gives: not decoded
$work/not/table.nwa|a VisualArts NWA whose block 0 starts at 65535, past its end at 5030: not decoded
$work/not/big.wav|a RIFF WAVE in its RF64 form
$samples/archives/music.nsa|an archive (NScripter NSA/SAR), not a sound: quorvane archive list or extract reads it
$samples/archives/voices.koe|an archive (KOEPAC)
$fixtures/text.txt|not a recognised sound file (--oki reads it as headerless OKI ADPCM)
EOF

# An NWA track takes its loop from the game's Gameexe.ini beside it, and says so.
mkdir -p "$work/game"
cp "$samples/tone_stereo.nwa" "$work/game/BGM01.nwa"
printf '#DSTRACK = 00000000 - 99999999 - 00001000 = "bgm01" = ""\r\n' > "$work/game/Gameexe.ini"
"$tool" info "$work/game/BGM01.nwa" | grep -q 'loop 2307 frames (1000 to 3307, .* ms, from Gameexe.ini)' ||
  fail "info does not give the loop of Gameexe.ini: $("$tool" info "$work/game/BGM01.nwa")"

# Data that end before the header says: info and decode warn how much is
# missing, info counts what decodes, decode writes it (nothing at all is an
# error). tone.8 is one 32768-byte XA block; two.8 holds one and a half. A WPD
# file decodes whole at open: what its data lack comes out as silence.
mkdir -p "$work/cut"
head -c 32767 "$samples/tone.8" > "$work/cut/short.8"
cat "$samples/tone.8" "$samples/tone.8" | head -c 49152 > "$work/cut/two.8"
head -c 8000 "$samples/loop.wdt" > "$work/cut/cut.wdt"
head -c 9055 "$samples/tone.wpd" > "$work/cut/cut.wpd"
head -c 5029 "$samples/tone_stereo.nwa" > "$work/cut/cut.nwa"
while read -r file decodes stated text; do
  run info --json "$work/cut/$file"
  expect_err "$file: warning: its data end before the header says: ${text//_/ }" "info $file"
  [ "$(json_field totalFrames < "$work/out")" = "$decodes" ] && [ "$(json_field statedFrames < "$work/out")" = "$stated" ] ||
    fail "info $file: $(cat "$work/out")"
done << 'EOF'
short.8 0 28658 0_of_28658_frames_decode_(650_ms_missing)
two.8 28672 43008 28672_of_43008_frames_decode_(325_ms_missing)
cut.wdt 1993 2205 1993_of_2205_frames_decode_(19_ms_missing)
cut.wpd 7615 7615 3595_of_7615_frames_are_in_the_file_(182_ms_missing),_the_rest_decodes_as_silence
cut.nwa 3072 3307 3072_of_3307_frames_decode_(11_ms_missing)
EOF
for f in "$samples"/*.*; do
  run info "$f"
  [ ! -s "$work/err" ] || fail "info $f warns: $(cat "$work/err")"
done
# The loop files beside NWA sounds, read once per folder for a whole batch:
# every sound of a folder takes its own line, a folder without them none.
mkdir -p "$work/loops/a" "$work/loops/b"
for n in one two; do
  cp "$samples/tone_stereo.nwa" "$work/loops/a/$n.nwa"
  cp "$samples/tone_stereo.nwa" "$work/loops/b/$n.nwa"
done
printf 'one\t100\r\ntwo\t200\r\n' > "$work/loops/a/NWAINFO.INI"
run info "$work/loops/a/one.nwa" "$work/loops/b/one.nwa" "$work/loops/a/two.nwa" "$work/loops/b/two.nwa"
[ "$(grep -o 'loop [0-9]* frames ([0-9]* to [0-9]*' "$work/out" | tr '\n' ';')" = \
  "loop 3207 frames (100 to 3307;loop 3107 frames (200 to 3307;" ] &&
  [ "$(grep -c 'no loop' "$work/out")" = 2 ] || fail "loops beside NWA files in a batch: $(cat "$work/out")"
run decode -o "$work/cut/wpd.wav" "$work/cut/cut.wpd"
expect_status 0 "decode of a WPD file cut short"
expect_err "cut.wpd: warning: its data end before the header says: 3595 of 7615 frames are in the file" "decode cut.wpd"
[ "$(frames_of "$work/cut/wpd.wav")" = 7615 ] || fail "cut.wpd does not decode at full length"
run decode -o "$work/cut/short.wav" "$work/cut/short.8"
expect_status 1 "decode of an XA block cut short"
expect_err "short.8: nothing decodes: its data end before the header says: 0 of 28658 frames" "decode short.8"
[ ! -e "$work/cut/short.wav" ] || fail "nothing decoded, yet a file was written"
run decode -o "$work/cut/two.wav" "$work/cut/two.8"
expect_status 0 "decode of an XA file cut in its second block"
expect_err "two.8: warning: its data end before the header says: 28672 of 43008 frames decode" "decode two.8"
[ "$(frames_of "$work/cut/two.wav")" = 28672 ] || fail "two.8 did not write what decodes"
run decode -o "$work/cut/cut.wav" "$work/cut/cut.wdt"
[ "$(frames_of "$work/cut/cut.wav")" = 1993 ] || fail "cut.wdt did not write what decodes"
# Its loop lies past what decodes, so it is dropped: -p states what decodes.
"$tool" decode -p "$work/cut/cut.wdt" 2> "$work/err" | cmp -s - "$work/cut/cut.wav" ||
  fail "-p of a cut looping file is not its decode"
# Data that hold more than the header says: a zlib stream of three XPCM
# frames under a header of one frame's samples is cut there, with a warning.
run info --json "$fixtures/long.xpcm"
expect_err "long.xpcm: warning: its data hold more than the header says: the sound ends at the header's 4064 frames" \
  "info long.xpcm"
[ "$(json_field totalFrames < "$work/out")" = 4064 ] || fail "info long.xpcm: $(cat "$work/out")"
run decode -o "$work/cut/long.wav" "$fixtures/long.xpcm"
expect_status 0 "decode of an XPCM stream longer than its header"
expect_err "long.xpcm: warning: its data hold more than the header says" "decode long.xpcm"
[ "$(frames_of "$work/cut/long.wav")" = 4064 ] || fail "long.xpcm is not cut at its header's length"
# A cut file without a loop streams behind the stated length, silence filling the rest.
head -c $((64 + 1000 * 4)) "$samples/tone.kwf" > "$work/cut/cut.kwf"
run decode -o "$work/cut/kwf.wav" "$work/cut/cut.kwf"
"$tool" decode -p "$work/cut/cut.kwf" 2> "$work/err" | tail -c +45 |
  cmp -s - <(tail -c +45 "$work/cut/kwf.wav"; head -c $(((0x1138 / 4 - 1000) * 4)) /dev/zero) ||
  fail "-p of a cut file is not its decode followed by silence to the stated length"
expect_err "silence fills the rest of the stated length" "-p of a cut file"

# A batch with one bad file: exit 1, the rest converted, the bad one named, nothing partial left.
mkdir -p "$work/batch"
printf 'too short' > "$work/batch/tiny.nwa"
run decode -q -o "$work/batch/?n.wav" "$samples/tone.wav" "$work/batch/tiny.nwa" "$samples/loop.wdt"
expect_status 1 "batch with a bad file"
[ -f "$work/batch/tone.wav.wav" ] && [ -f "$work/batch/loop.wdt.wav" ] || fail "batch did not convert the rest"
[ ! -e "$work/batch/tiny.nwa.wav" ] || fail "the bad file left an output"
expect_err 'tiny.nwa: not a recognised sound file' "batch message"
[ -z "$(find "$work" -name '*.part-*')" ] || fail "a temporary file was left behind"

# -j 4 writes the same bytes as -j 1, for sounds and for archives; messages in input order.
for j in 1 4; do
  "$tool" decode -j $j -o "$work/j$j/?f.flac" "$samples"/*.* "$work/batch/tiny.nwa" 2> "$work/j$j.err"
  "$tool" archive extract -q -j $j --decode-audio -o "$work/x$j" "$samples"/archives/* 2>&1 |
    sed "s|$work/x$j|DIR|" > "$work/x$j.out"
done
diff -r "$work/j1" "$work/j4" > /dev/null || fail "-j 4 decodes differ from -j 1"
diff -r "$work/x1" "$work/x4" > /dev/null && cmp -s "$work/x1.out" "$work/x4.out" ||
  fail "-j 4 extraction differs from -j 1"
diff <(grep -v 'in [0-9.]* s' "$work/j1.err") <(grep -v 'in [0-9.]* s' "$work/j4.err") > /dev/null ||
  fail "-j 4 messages differ from -j 1"
count=$(ls "$samples"/*.* | wc -l)
grep -q "decoded $count of $((count + 1)) files" "$work/j1.err" || fail "summary: $(cat "$work/j1.err")"

# Archives: every sample archive lists and extracts; sounds decode beside their entries.
for a in music.nsa scenes.pak voices.koe; do
  run archive list --json "$samples/archives/$a"
  expect_status 0 "list $a"
done
[ -f "$work/x1/bgm/loop.wdt" ] && cmp -s "$work/x1/bgm/loop.wdt" "$samples/loop.wdt" || fail "NSA LZSS entry"
[ "$(frames_of "$work/x1/bgm/loop.wdt.wav")" = 58432 ] || fail "--decode-audio beside bgm/loop.wdt"
[ -f "$work/x1/se/tone.waf.wav" ] && [ -f "$work/x1/00000007.wav" ] || fail "PAK or KOE extraction"
[ ! -e "$work/x1/00000007.wav.wav" ] || fail "a WAVE entry was decoded again"
[ ! -s "$work/x1.out" ] || fail "-q printed: $(head -c 200 "$work/x1.out")"

# NWK and OVK voice archives: every entry as stored; --decode-audio decodes
# the NWA entries as decode does one by one, and leaves the Ogg ones.
for a in nwk ovk; do
  run archive list "$fixtures/voices.$a"
  expect_status 0 "list voices.$a"
  for entry in "$fixtures/voices.$a.entries"/*; do
    grep -qF "$(basename "$entry")" "$work/out" || fail "voices.$a lists no $(basename "$entry"): $(cat "$work/out")"
  done
  run archive extract -q -o "$work/$a" "$fixtures/voices.$a"
  expect_status 0 "extract voices.$a"
  diff -r "$work/$a" "$fixtures/voices.$a.entries" > /dev/null || fail "voices.$a entries differ from the stored files"
done
run archive extract -q --decode-audio -o "$work/nwk-decoded" "$fixtures/voices.nwk" "$fixtures/voices.ovk"
expect_status 0 "extract --decode-audio voices.nwk"
for entry in "$fixtures/voices.nwk.entries"/*; do
  name=$(basename "$entry")
  run decode -o "$work/nwk-one.wav" "$entry"
  expect_status 0 "decode $name"
  cmp -s "$work/nwk-one.wav" "$work/nwk-decoded/$name.wav" || fail "--decode-audio $name differs from decode"
  rm -f "$work/nwk-one.wav"
done
[ -f "$work/nwk-decoded/00000005.ogg" ] && [ ! -e "$work/nwk-decoded/00000005.ogg.wav" ] ||
  fail "the Ogg entries of voices.ovk were not left as stored"

# Choosing entries: after --, or a name after the archive that matches one;
# globs stop at /, as a shell's; a name that matches nothing creates nothing.
# --decode-audio plays as decode does (-i: once). Each row: status, the files
# written (or -), the arguments after "archive extract -o DIR music.nsa".
set -f  # the globs are for the tool
while read -r want written args; do
  rm -rf "$work/pick"
  # shellcheck disable=SC2086
  run archive extract -o "$work/pick" "$samples/archives/music.nsa" $args
  expect_status "$want" "extract $args"
  got=$(cd "$work/pick" 2> /dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ,)
  [ "$got" = "${written//-/}" ] || fail "extract $args wrote '$got', expected '$written'"
done << 'EOF'
0 bgm/loop.wdt, bgm/loop.wdt
0 bgm/loop.wdt, -- bgm/*
0 bgm/loop.wdt, -- */*.wdt
0 bgm/loop.wdt,bgm/loop.wdt.wav, --decode-audio -i bgm/loop.wdt
1 - bgm/nothing.wdt
1 - -- *.wdt
1 - -- bgm/* nothing
EOF
set +f
run archive extract -o "$work/pick" "$samples/archives/music.nsa" bgm/nothing.wdt
expect_err "names of entries go after --" "a name that is neither an archive nor an entry"
run archive extract -o "$work/pick" "$samples/archives/music.nsa" -- '*.wdt'
expect_err "do not match the / between folders" "a glob across folders"
run archive extract --decode-audio -i -o "$work/pick" "$samples/archives/music.nsa" -- bgm/loop.wdt
[ "$(frames_of "$work/pick/bgm/loop.wdt.wav")" = 2205 ] || fail "--decode-audio -i"
printf '%s\n' "$work/pick/bgm/loop.wdt" "$work/pick/bgm/loop.wdt.wav" | cmp -s - "$work/out" ||
  fail "extract does not list what it wrote: $(cat "$work/out")"

# Entry names: Shift-JIS by default, --encoding for other code pages, the same names as iconv gives;
# glibc's SHIFT_JIS and SJIS are taken as CP932, whose 0x5C trail byte is no folder separator.
sjis=$(printf '\x83\x5c\x83\x74\x83\x67' | iconv -f CP932 -t UTF-8)
gbk=$(printf '\xd2\xf4\xc0\xd6' | iconv -f GBK -t UTF-8)
[ "$sjis" = "ソフト" ] && [ "$gbk" = "音乐" ] || fail "iconv oracle"
for encoding in CP932 SHIFT_JIS sjis Shift-JIS; do
  "$tool" archive list --encoding $encoding "$fixtures/names.pak" | grep -qF "  $sjis/sjis.txt" ||
    fail "--encoding $encoding: the Shift-JIS name is not shown in its folder"
done
run archive extract --encoding SHIFT_JIS -o "$work/names-sj" "$fixtures/names.pak" -- "$sjis/*"
[ -f "$work/names-sj/$sjis/sjis.txt" ] || fail "--encoding SHIFT_JIS did not keep the folder"
"$tool" archive list --encoding GBK "$fixtures/names.pak" | grep -qF "  $gbk.txt" || fail "--encoding GBK"
run archive extract -o "$work/names" "$fixtures/names.pak" -- "$sjis/*"
[ -f "$work/names/$sjis/sjis.txt" ] && [ ! -e "$work/names/$gbk.txt" ] || fail "extraction by a UTF-8 glob"
run archive list --encoding NO-SUCH-CODEPAGE "$fixtures/names.pak"
expect_status 2 "unknown encoding"

# Hostile names never leave DIR, even through a symbolic link already in it; each refusal names its entry.
jail=$work/jail/a/b/out
mkdir -p "$jail" "$work/outside"
ln -s "$work/outside" "$jail/good"
run archive extract -o "$jail" "$fixtures/hostile.pak"
expect_status 1 "hostile archive"
[ -z "$(ls -A "$work/outside")" ] || fail "an entry was written through a symbolic link"
rm "$jail/good"
run archive extract -o "$jail" "$fixtures/hostile.pak"
expect_status 1 "hostile archive"
find "$work/jail" -type f | sort > "$work/jail.txt"
printf '%s\n' "$jail/good/first.txt" "$jail/good/second.txt" | cmp -s - "$work/jail.txt" ||
  fail "hostile archive wrote: $(cat "$work/jail.txt")"
[ ! -e /absolute.txt ] && [ ! -e /rooted.txt ] || fail "an absolute name was written"
[ "$(cat "$jail/good/first.txt")" = first ] || fail "a later entry of the same name replaced the first"
for entry in ../escape.txt /absolute.txt /rooted.txt C:/drive.txt sub/../../up.txt a/./b/../../../deep.txt; do
  expect_err "hostile.pak: $entry: refused" "refusal of $entry"
done

# A folder where an entry goes is kept, and not said to be replaced by --force.
rm -f "$jail/good/second.txt" && mkdir "$jail/good/second.txt"
run archive extract --force -o "$jail" "$fixtures/hostile.pak" -- good/second.txt
expect_status 1 "extract onto a folder"
expect_err "$jail/good/second.txt is a folder, which is kept, even with --force" "extract onto a folder"
rmdir "$jail/good/second.txt"
# Existing files are kept without --force (which is no failure) and replaced with it.
echo mine > "$jail/good/second.txt"
run archive extract -o "$jail" "$fixtures/hostile.pak" -- good/second.txt
expect_status 0 "extract over an existing file"
grep -q 'already exists' "$work/err" && [ "$(cat "$jail/good/second.txt")" = mine ] || fail "overwrote without --force"
run archive extract --force -o "$jail" "$fixtures/hostile.pak" -- good/second.txt
expect_status 0 "extract --force"
[ "$(cat "$jail/good/second.txt")" = second ] || fail "--force did not replace the file"

# Not an archive, or missing: status 1 with the file named.
run archive list "$fixtures/text.txt" "$work/missing.nsa" "$samples"
expect_status 1 "list of a non-archive"
expect_err 'text.txt: not a recognised archive' "a text file listed"
expect_err 'missing.nsa: cannot open' "a missing archive listed"
expect_err 'samples: is a directory' "a folder listed"

# A sample rate of 0: lengths and bit rate unknown (-1), never made up.
cp "$samples/loop.wdt" "$work/rate0.wdt"
printf '\x00\x00\x00\x00' | dd of="$work/rate0.wdt" bs=1 seek=16 conv=notrunc 2> /dev/null
line=$("$tool" info --json "$work/rate0.wdt")
for key in lengthMs loopMs playMs bitRate; do
  [ "$(printf '%s' "$line" | json_field $key)" = -1 ] || fail "rate 0: $key is not -1: $line"
done
"$tool" info "$work/rate0.wdt" | grep -q '2205 frames (length unknown).*bit rate unknown' || fail "rate 0 in the text line"

# Bad usage: status 2, and a message in the tool's words.
echo not a folder > "$work/afile"
while IFS='|' read -r message args; do
  # shellcheck disable=SC2086
  run $args
  expect_status 2 "'$args'"
  expect_err "quorvane: $message" "'$args'"
done << EOF
a command is needed|
info needs at least one file|info
decode needs at least one file|decode
unknown command 'play'|play x
unknown command 'bogus'|bogus
unknown option '--bogus' before a command: the commands are info, decode and archive|--bogus
unknown option '-V' before a command|-V
not an option or argument of this command: --bogus|info --bogus $samples/tone.wav
-l 0: the loops are a number above 0|decode -l 0 $samples/tone.wav
-f -1: the fade is 0 to 3600 seconds|decode -f -1 $samples/tone.wav
-j 0: the jobs are a whole number from 1 to 1024|decode -j 0 $samples/tone.wav
--format ogg: wav or flac|decode --format ogg $samples/tone.wav
x.mp3: the tool writes WAVE (.wav) or FLAC (.flac)|decode -o x.mp3 $samples/tone.wav
-o names one file for 2 inputs|decode -o one.wav $samples/tone.wav $samples/loop.wdt
-p writes one file to standard output|decode -p $samples/tone.wav $samples/loop.wdt
--raw and --format exclude each other|decode --raw --format flac $samples/tone.wav
x.wav: --raw writes bare PCM, not what its extension says|decode --raw -o x.wav $samples/tone.wav
-o $work/afile/: a file of that name is in the way of the folder|decode -o $work/afile/ $samples/tone.wav
-o $work/afile: a file of that name is in the way of the folder|archive extract -o $work/afile $samples/archives/music.nsa
-o $work/afile/x/: a file of that name is in the way of the folder|archive extract -o $work/afile/x/ $samples/archives/music.nsa
-l, -f, -i and -F say how --decode-audio plays the sounds|archive extract -o $work/unused -l 3 $samples/archives/music.nsa
-l, -f, -i and -F say how --decode-audio plays the sounds|archive extract -o $work/unused -F $samples/archives/music.nsa
archive needs a command|archive
archive needs at least one file|archive list
only archive extract takes names after --|archive list $samples/archives/music.nsa -- x
EOF
[ ! -e x.mp3 ] && [ ! -e x.wav ] && [ ! -e "$work/unused" ] || fail "a usage error wrote a file"
# After --, decode and info take names that start with "-" as files.
mkdir -p "$work/dash" && cp "$samples/tone.waf" "$work/dash/-x.waf"
(cd "$work/dash" && "$tool" decode -q -- -x.waf 2> "$work/err" && "$tool" info -- -x.waf > /dev/null 2>> "$work/err")
[ $? -eq 0 ] && [ -f "$work/dash/-x.waf.wav" ] || fail "decode -- -x.waf: $(cat "$work/err")"
"$tool" --version | grep -q '^quorvane ' || fail "--version"
for command in info decode "archive list" "archive extract"; do
  # shellcheck disable=SC2086
  "$tool" $command --help > "$work/help" 2>&1 && grep -q Usage "$work/help" || fail "$command --help"
done
"$tool" archive list --help | grep -q 'SHIFT_JIS and SJIS' || fail "--help does not say what SHIFT_JIS means"
# Every value is named for what it is (-l LOOPS, -j N), never by its type.
for command in info decode "archive list" "archive extract"; do
  # shellcheck disable=SC2086
  ! "$tool" $command --help | grep -q 'TEXT' || fail "$command --help names a value TEXT"
done

finish "quorvane command line"
