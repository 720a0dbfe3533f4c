#!/usr/bin/env bash
# The command-line tool end to end: info, decode with loops and fades, WAVE,
# FLAC and raw output, archives, batches and exit statuses.
#   cli_test.sh TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP
set -u
tool=$1
samples=$2
make_archives=$3
dump=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Runs the tool with stderr to $work/err; sets $status.
run() { "$tool" "$@" > "$work/out" 2> "$work/err"; status=$?; }
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1 ($(head -c 300 "$work/err"))"; }
frames_of() { "$dump" "$1" | sed -n 's/^frames [0-9]* [0-9]* //p'; }
samples_of() { "$dump" "$1" | sed '1,/^samples$/d'; }
"$make_archives" tests "$work/fixtures" || fail "writing the test archives"
fixtures=$work/fixtures

# info --json: one object per line, every key present, for every sample.
for f in "$samples"/*.*; do
  line=$("$tool" info --json --oki "$f") || { fail "info $f exited $?"; continue; }
  for key in file container assumed codec sampleRate channels bitsPerSample blockAlign totalFrames loopFrames \
             loopStart loopEnd lengthMs loopMs playMs bitRate; do
    case "$line" in *"\"$key\":"*) ;; *) fail "info $f lacks $key: $line" ;; esac
  done
  [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "info $f printed more than one line"
done

# Containers by name; the headerless OKI fallback is marked as assumed.
while read -r file container assumed; do
  line=$("$tool" info --json --oki "$samples/$file")
  case "$line" in
    *"\"container\":\"${container//_/ }\",\"assumed\":$assumed"*) ;;
    *) fail "$file: expected container '${container//_/ }' (assumed $assumed): $line" ;;
  esac
done << 'EOF'
loop.wdt StudioMiris_WDT false
tone.waf KID_WAF false
tone_stereo.nwa VisualArts_NWA false
tone.wav RIFF_WAVE false
tone.adp headerless_OKI_ADPCM true
EOF
line=$("$tool" info --json "$samples/loop.wdt")
case "$line" in
  *'"sampleRate":11025'*'"channels":2'*'"totalFrames":2205'*'"loopFrames":1102'*'"loopStart":1103'*'"loopEnd":2205'*) ;;
  *) fail "loop.wdt info: $line" ;;
esac
play_ms=$(printf '%s' "$line" | sed 's/.*"playMs":\([0-9]*\).*/\1/')

# Loop options on loop.wdt (11025 Hz, 2205 frames, the last 1102 loop): frames written.
# The fade is MulDiv(ms, 11025, 1000) frames; 0.5 s rounds 5512.5 up.
while read -r expected args; do
  # shellcheck disable=SC2086
  run decode $args -o "$work/loops.wav" "$samples/loop.wdt"
  expect_status 0 "decode $args"
  got=$(frames_of "$work/loops.wav")
  [ "$got" = "$expected" ] || fail "decode $args: $got frames, expected $expected"
done << 'EOF'
58432 -l 2 -f 5
58432 
57330 -l 1
59534 -l 3
3307 -F
8820 -l 2 -f 0.5
2205 -i
2205 -l 1 -f 0
EOF
# The length the loop-and-fade controller states (the player components' length) is what is written.
run decode -l 2 -f 5 -o "$work/loops.wav" "$samples/loop.wdt"
got=$(frames_of "$work/loops.wav")
ms=$(( (got * 1000 + 11025 / 2) / 11025 ))
[ $((ms - play_ms)) -le 1 ] && [ $((play_ms - ms)) -le 1 ] || fail "-l 2 -f 5 wrote $ms ms, the controller states $play_ms"

# -L: intro plus one loop pass, with loop points that libsndfile reads back.
run decode -L -o "$work/smpl.wav" "$samples/loop.wdt"
expect_status 0 "decode -L"
"$dump" "$work/smpl.wav" | grep -qx 'loop 1103 2205' || fail "-L loop points: $("$dump" "$work/smpl.wav" | head -3)"
[ "$(frames_of "$work/smpl.wav")" = 2205 ] || fail "-L frames"
run decode -L -o "$work/smpl.flac" "$samples/loop.wdt"
expect_status 2 "-L with FLAC"

# FLAC decodes back to the same samples as WAVE, by the extension or by --format;
# 8-bit samples (unsigned in WAVE) come back the same through ffmpeg.
run decode -o "$work/same.wav" "$samples/tone_stereo.nwa"
run decode -o "$work/same.flac" "$samples/tone_stereo.nwa"
run decode --format flac -o "$work/same-format.out" "$samples/tone_stereo.nwa"
samples_of "$work/same.wav" > "$work/wav.txt"
samples_of "$work/same.flac" > "$work/flac.txt"
[ -s "$work/wav.txt" ] && cmp -s "$work/wav.txt" "$work/flac.txt" || fail "FLAC samples differ from WAVE"
cmp -s "$work/same.flac" "$work/same-format.out" || fail "--format flac differs from the .flac extension"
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
fi

# Other outputs: raw PCM, standard output, the default name beside the input.
run decode --raw -i -o "$work/loop.raw" "$samples/loop.wdt"
[ "$(stat -c %s "$work/loop.raw")" -eq $((2205 * 4)) ] || fail "raw size"
"$tool" decode -p "$samples/loop.wdt" > "$work/stdout.wav" 2> "$work/err"
run decode -o "$work/file.wav" "$samples/loop.wdt"
cmp -s "$work/stdout.wav" "$work/file.wav" || fail "-p differs from a file"
cp "$samples/tone.wav" "$work/beside.wav"
run decode "$work/beside.wav"
expect_status 1 "decoding a file onto itself"
cmp -s "$samples/tone.wav" "$work/beside.wav" || fail "the input was replaced"
cp "$samples/loop.wdt" "$work/beside.wdt"
run decode "$work/beside.wdt"
[ -f "$work/beside.wav" ] && [ "$(frames_of "$work/beside.wav")" = 58432 ] || fail "default output beside the input"

# Headerless OKI: only *.pcm or --oki; a text file is skipped otherwise.
mkdir -p "$work/oki"
cp "$fixtures/text.txt" "$work/oki/notes.txt"
cp "$fixtures/text.txt" "$work/oki/voice.PCM"
run decode -o "$work/oki/?n.wav" "$work/oki/notes.txt"
expect_status 1 "text file without --oki"
grep -q 'notes.txt: not a recognised sound file' "$work/err" || fail "text file message: $(cat "$work/err")"
[ ! -e "$work/oki/notes.txt.wav" ] || fail "a text file was decoded without --oki"
run decode -o "$work/oki/?n.wav" "$work/oki/voice.PCM"
expect_status 0 "*.pcm without --oki"
run decode --oki -o "$work/oki/?n.wav" "$work/oki/notes.txt"
expect_status 0 "text file with --oki"
"$tool" info "$work/oki/voice.PCM" | grep -q 'headerless OKI ADPCM (assumed)' || fail "info does not mark the fallback"

# A batch with one bad file: exit 1, the rest converted, the bad one named, nothing partial left.
mkdir -p "$work/batch"
# A cut NWA file: its size field disagrees with the file, so only the OKI fallback would take it.
head -c 3000 "$samples/tone_stereo.nwa" > "$work/batch/short.nwa"
run decode -q -o "$work/batch/?n.wav" "$samples/tone.wav" "$work/batch/short.nwa" "$samples/loop.wdt"
expect_status 1 "batch with a bad file"
[ -f "$work/batch/tone.wav.wav" ] && [ -f "$work/batch/loop.wdt.wav" ] || fail "batch did not convert the rest"
[ ! -e "$work/batch/short.nwa.wav" ] || fail "the bad file left an output"
grep -q 'short.nwa: not a recognised sound file' "$work/err" || fail "batch message: $(cat "$work/err")"
[ -z "$(find "$work" -name '*.part-*')" ] || fail "a temporary file was left behind"

# -j 4 writes the same bytes as -j 1, for sounds and for archives; messages in input order.
printf 'too short' > "$work/tiny.nwa"
for j in 1 4; do
  "$tool" decode --oki -j $j -o "$work/j$j/?n.flac" "$samples"/*.* "$work/tiny.nwa" 2> "$work/j$j.err"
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

# Entry names: Shift-JIS by default, --encoding for other code pages, the same names as iconv gives.
sjis=$(printf '\x83\x5c\x83\x74\x83\x67' | iconv -f CP932 -t UTF-8)
gbk=$(printf '\xd2\xf4\xc0\xd6' | iconv -f GBK -t UTF-8)
[ "$sjis" = "ソフト" ] && [ "$gbk" = "音乐" ] || fail "iconv oracle"
"$tool" archive list "$fixtures/names.pak" | grep -qF "  $sjis/sjis.txt" || fail "Shift-JIS name not shown as UTF-8"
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
  grep -qF "hostile.pak: $entry: refused" "$work/err" || fail "no refusal naming $entry"
done

# Existing files are kept without --force and replaced with it.
echo mine > "$jail/good/second.txt"
run archive extract -o "$jail" "$fixtures/hostile.pak" -- good/second.txt
expect_status 1 "extract over an existing file"
grep -q 'already exists' "$work/err" && [ "$(cat "$jail/good/second.txt")" = mine ] || fail "overwrote without --force"
run archive extract --force -o "$jail" "$fixtures/hostile.pak" -- good/second.txt
expect_status 0 "extract --force"
[ "$(cat "$jail/good/second.txt")" = second ] || fail "--force did not replace the file"
run archive extract -o "$work/none" "$fixtures/hostile.pak" -- no-such-entry
expect_status 1 "a name that matches no entry"

# Not an archive, or missing: status 1 with the file named.
run archive list "$fixtures/text.txt" "$work/missing.nsa" "$samples"
expect_status 1 "list of a non-archive"
grep -q 'text.txt: not a recognised archive' "$work/err" && grep -q 'missing.nsa: cannot open' "$work/err" &&
  grep -q 'samples: is a directory' "$work/err" ||
  fail "archive messages: $(cat "$work/err")"

# Bad usage: status 2.
while read -r args; do
  # shellcheck disable=SC2086
  run $args
  expect_status 2 "'$args'"
done << EOF

info
decode
play x
info --bogus $samples/tone.wav
decode -l 0 $samples/tone.wav
decode --format ogg $samples/tone.wav
decode -o one.wav $samples/tone.wav $samples/loop.wdt
decode -p $samples/tone.wav $samples/loop.wdt
decode --raw --format flac $samples/tone.wav
archive
archive list
info $samples/tone.wav -- x
EOF
"$tool" --version | grep -q '^quorvane ' || fail "--version"
for command in info decode "archive list" "archive extract"; do
  # shellcheck disable=SC2086
  "$tool" $command --help > "$work/help" 2>&1 && grep -q Usage "$work/help" || fail "$command --help"
done

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "quorvane command line: all checks passed"
