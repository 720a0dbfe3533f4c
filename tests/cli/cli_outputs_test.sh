#!/usr/bin/env bash
# Where `quorvane decode` writes, and what it never does to a user's files:
# vgmstream-cli's output names, no file replaced without --force (an input
# never), nothing left behind by an interrupt, -p streaming, the 4 GiB limit.
#   cli_outputs_test.sh TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP
# VGMSTREAM_CLI, when set, names vgmstream-cli to compare default output names with.
# shellcheck source=tests/cli/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"
"$make_archives" large "$work/fixtures" || fail "writing the test archive"

# Output names: ?f and ?n the input's file name with its extension, ?b without
# it, ?d its folder; the default is the input as given plus .wav. Each row runs
# in a fresh folder holding music/bgm01.nwa and an empty folder exists/.
while read -r expected args; do
  rm -rf "$work/names" && mkdir -p "$work/names/music" "$work/names/exists"
  cp "$samples/tone_stereo.nwa" "$work/names/music/bgm01.nwa"
  # shellcheck disable=SC2086
  (cd "$work/names" && "$tool" decode -q $args music/bgm01.nwa > /dev/null 2> "$work/err")
  status=$?
  written=$(cd "$work/names" && find . -type f ! -name bgm01.nwa | sed 's|^\./||')
  [ $status -eq 0 ] && [ "$written" = "$expected" ] || fail "decode $args: wrote '$written' (exit $status), expected $expected"
done << 'EOF'
music/bgm01.nwa.wav
music/bgm01.nwa.flac --format flac
music/bgm01.nwa.raw --raw
flac/bgm01.nwa.flac -o flac/?f.flac
bgm01.nwa.x.wav -o ?n.x.wav
out/music/bgm01.flac -o out/?d/?b.flac
outdir/bgm01.nwa.wav -o outdir/
exists/bgm01.nwa.wav -o exists
EOF
# ?d after a folder stays inside it: ".." parts are dropped, an absolute
# folder goes below it; at the start of -o it is the input's folder as given.
rm -rf "$work/names" && mkdir -p "$work/names/music" "$work/names/game"
cp "$samples/tone_stereo.nwa" "$work/names/music/bgm01.nwa"
while read -r input; do
  (cd "$work/names/game" && "$tool" decode -q --force -o 'out/?d/?b.flac' "$input" 2> "$work/err") ||
    fail "decode -o 'out/?d/?b.flac' $input: $(head -c 300 "$work/err")"
done << EOF
../music/bgm01.nwa
./../game/../music/bgm01.nwa
$work/names/music/bgm01.nwa
EOF
written=$(cd "$work/names" && find . -type f ! -name bgm01.nwa | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$written" = "game/out/music/bgm01.flac game/out$work/names/music/bgm01.flac " ] ||
  fail "?d with .. parts: wrote '$written'"
(cd "$work/names/game" && "$tool" decode -q -o '?d/?b.wav' ../music/bgm01.nwa 2> "$work/err")
[ -f "$work/names/music/bgm01.wav" ] || fail "-o '?d/?b.wav' ../music/bgm01.nwa: not beside the input"
if [ -n "${VGMSTREAM_CLI:-}" ]; then
  rm -rf "$work/peer" && mkdir -p "$work/peer/music"
  cp "$samples/tone_stereo.nwa" "$work/peer/music/bgm01.nwa"
  (cd "$work/peer" && "$VGMSTREAM_CLI" music/bgm01.nwa > /dev/null 2>&1)
  [ -f "$work/peer/music/bgm01.nwa.wav" ] || fail "vgmstream-cli's default output is not music/bgm01.nwa.wav"
else
  echo "skipped: the comparison with vgmstream-cli's output names (VGMSTREAM_CLI is not set)"
fi
# The example of docs/cli.md: every sample into flac/, without a clash and without --oki.
(cd "$work" && "$tool" decode -q -o 'flac/?f.flac' "$samples"/*.* 2> "$work/err")
[ $? -eq 0 ] && [ "$(ls "$work/flac" | wc -l)" -eq "$(ls "$samples"/*.* | wc -l)" ] ||
  fail "decode -o 'flac/?f.flac' samples/*.*: $(head -c 300 "$work/err")"

# Nothing of the user's is replaced without --force, and no input even with it;
# the message names the file kept and the option. Each row: the files' names in
# d/ (a game's WAF, a game's WAVE, a copy of the WAF without extension), the
# arguments, the status, a text of the message; the inputs never change.
while read -r want text args; do
  rm -rf "$work/d" && mkdir "$work/d"
  cp "$samples/tone.waf" "$work/d/se01.waf"
  cp "$samples/tone.wav" "$work/d/se01.wav"
  cp "$samples/tone.waf" "$work/d/se01"
  ln -s se01.waf "$work/d/link.wav"
  before=$(cd "$work/d" && md5sum se01.waf se01.wav se01)
  # shellcheck disable=SC2086
  (cd "$work/d" && "$tool" decode -q $args > /dev/null 2> "$work/err")
  status=$?
  [ $status -eq "$want" ] || fail "decode $args: exit $status, expected $want ($(head -c 300 "$work/err"))"
  [ "$text" = - ] || expect_err "${text//_/ }" "decode $args"
  [ "$(cd "$work/d" && md5sum se01.waf se01.wav se01)" = "$before" ] && [ -L "$work/d/link.wav" ] ||
    fail "decode $args changed an input"
done << 'EOF'
0 - se01.waf se01.wav
2 se01.waf_and_se01.wav_would_both_be_written_to_se01.wav;_use_?f_in_-o -o ?b.wav se01.waf se01.wav
2 would_both_be_written_to_o/se01.waf.wav;_use_?d_in_-o -o o/?f.wav se01.waf other/se01.waf
2 would_both_be_written_to_o/se01.waf.wav;_use_?d_in_-o -o o/ se01.waf other/se01.waf
0 se01.wav_already_exists_and_is_kept_(--force_replaces_it) -o se01.wav se01.waf
0 - se01.waf se01.waf ./se01.waf se01.wav
1 se01.wav_is_an_input_of_this_call_and_is_kept,_even_with_--force --force -o ?f.wav se01 se01.wav
1 link.wav_is_an_input_of_this_call --force -o link.wav se01.waf
EOF
# A second run over the same files keeps what the first wrote, and says so.
rm -rf "$work/twice" && mkdir "$work/twice" && cp "$samples/loop.wdt" "$work/twice/"
run decode -q "$work/twice/loop.wdt"
first=$(md5sum < "$work/twice/loop.wdt.wav")
run decode -q "$work/twice/loop.wdt"
expect_status 0 "a second decode of the same file"
expect_err "loop.wdt.wav already exists and is kept (--force replaces it)" "a second decode"
# A second run over the folder leaves the first one's outputs alone as inputs
# (no .wav.wav) and keeps them as outputs, and that is no failure; a file
# named twice is decoded once.
cp "$samples/tone.8" "$work/twice/"
run decode "$work/twice"/* "$work/twice/tone.8"
expect_status 0 "a second decode of a folder"
expect_err "1 file skipped as the output of other inputs: $work/twice/loop.wdt.wav" "a second decode of a folder"
expect_err "decoded 1 of 2 files in" "a second decode of a folder"
expect_err ", 1 kept as they were" "a second decode of a folder"
[ "$(ls "$work/twice" | tr '\n' ' ')" = "loop.wdt loop.wdt.wav tone.8 tone.8.wav " ] ||
  fail "a second decode of a folder wrote: $(ls "$work/twice")"
before=$(md5sum < "$work/twice/loop.wdt.wav")
run decode -q --force -l 3 "$work/twice"/*
expect_status 0 "a second decode of a folder with --force"
[ "$(md5sum < "$work/twice/loop.wdt.wav")" != "$before" ] && [ ! -e "$work/twice/loop.wdt.wav.wav" ] ||
  fail "a second decode of a folder with --force did not replace the first one's output"
run decode -q --force -l 1 "$work/twice/loop.wdt"
expect_status 0 "decode --force"
[ "$(md5sum < "$work/twice/loop.wdt.wav")" != "$first" ] || fail "--force did not replace the output"

# Output paths: a trailing / or an existing folder takes the default name in
# it (created when missing); an empty -o is a usage error; a device is written
# in place.
run decode -q -o "$work/paths/new/" "$samples/loop.wdt" "$samples/tone.8"
[ -f "$work/paths/new/loop.wdt.wav" ] && [ -f "$work/paths/new/tone.8.wav" ] || fail "-o DIR/: $(cat "$work/err")"
run decode -q -o "$work/paths/new" "$samples/tone.px"
[ -f "$work/paths/new/tone.px.wav" ] || fail "-o an existing folder: $(cat "$work/err")"
cp "$samples/loop.wdt" "$work/paths/"
(cd "$work/paths" && "$tool" decode -o '' loop.wdt 2> "$work/err")
[ $? -eq 2 ] && [ "$(find "$work/paths" -maxdepth 1 -type f)" = "$work/paths/loop.wdt" ] ||
  fail "-o '' is not a usage error"
run decode -o /dev/null "$samples/loop.wdt"
expect_status 0 "-o /dev/null"
[ -c /dev/null ] || fail "/dev/null was replaced"

# The 4 GiB a WAVE file can hold: refused at once, before anything is written.
# loop.wdt said to run at 1 MHz, with a 1100 s fade: 1.1e9 frames, 4.4 GB.
mkdir -p "$work/big"
cp "$samples/loop.wdt" "$work/big/fast.wdt"
printf '\x40\x42\x0f\x00' | dd of="$work/big/fast.wdt" bs=1 seek=16 conv=notrunc 2> /dev/null
run decode -f 1100 -o "$work/big/out/fast.wav" "$work/big/fast.wdt"
expect_status 1 "a WAVE over 4 GiB"
expect_err "too long for a WAVE file: 4.40 GB of sound, over the 4 GiB a WAVE file can hold" "a WAVE over 4 GiB"
[ ! -e "$work/big/out" ] || fail "the refused WAVE left a folder or a file"
# A header that states 0xFFFFFFFF bytes of data (4.29 GB) over a few frames:
# the check counts the frames that will be written, and the WAVE holds them.
cp "$samples/tone.kwf" "$work/big/huge.kwf"
printf '\xff\xff\xff\xff' | dd of="$work/big/huge.kwf" bs=1 seek=12 conv=notrunc 2> /dev/null
run decode -o "$work/big/tone.wav" "$samples/tone.kwf"
run decode -o "$work/big/huge.wav" "$work/big/huge.kwf"
expect_status 0 "a header that states 4.29 GB over a few frames"
expect_err "frames decode" "a header that states 4.29 GB over a few frames"
[ "$(frames_of "$work/big/huge.wav")" = "$(frames_of "$work/big/tone.wav")" ] &&
  cmp -s <(samples_of "$work/big/huge.wav") <(samples_of "$work/big/tone.wav") ||
  fail "a header that states 4.29 GB: $(frames_of "$work/big/huge.wav") frames written"

# A looping file cut inside its loop (loop.wdt: 2205 frames, the loop from
# frame 1103; cut to 1500): one rule for every output, the loop is dropped
# with a warning and the sound is the 1500 frames that decode, once.
head -c $((28 + 1500 * 4)) "$samples/loop.wdt" > "$work/big/cut.wdt"
for args in "-L" "" "-l 3 -f 2"; do
  # shellcheck disable=SC2086
  run decode --force $args -o "$work/big/cut.wav" "$work/big/cut.wdt"
  expect_status 0 "cut loop, decode $args"
  expect_err "lies past the 1500 frames that decode: the loop is dropped" "cut loop, decode $args"
  [ "$(frames_of "$work/big/cut.wav")" = 1500 ] || fail "cut loop, decode $args: $(frames_of "$work/big/cut.wav") frames"
  "$dump" "$work/big/cut.wav" | grep -q '^loop' && fail "cut loop, decode $args: a loop is marked"
done
"$tool" decode -p "$work/big/cut.wdt" > "$work/big/cut-p.wav" 2> "$work/err"
expect_err "the loop is dropped" "cut loop, -p"
[ "$(frames_of "$work/big/cut-p.wav")" = 1500 ] && [ "$(stat -c %s "$work/big/cut-p.wav")" = $((44 + 1500 * 4)) ] ||
  fail "cut loop, -p: $(frames_of "$work/big/cut-p.wav") frames, $(stat -c %s "$work/big/cut-p.wav") bytes"

# Interrupts remove every temporary file and end with the signal's status; a
# file left by a killed run is removed by the next run writing the same target.
# interrupt SIGNAL STATUS FOLDER ARGS...: starts the tool, signals it once its
# temporary file exists, then checks the status and that FOLDER has no file.
interrupt() {
  local signal=$1 want=$2 folder=$3
  shift 3
  rm -rf "$folder"
  (ulimit -c 0 && exec env --default-signal "$tool" "$@" > /dev/null 2>&1) &
  local pid=$!
  for _ in $(seq 1000); do
    [ -n "$(find "$folder" -name '.*.part-*' 2> /dev/null)" ] && break
    # An unnamed one (O_TMPFILE) shows only among the process's descriptors.
    ls -l "/proc/$pid/fd" 2> /dev/null | grep -qF "$folder/#" && break
    sleep 0.01
  done
  kill -"$signal" $pid
  { wait $pid; } 2> /dev/null
  local got=$?
  [ $got -eq "$want" ] || fail "SIG$signal to $*: exit $got, expected $want"
  [ "$signal" = KILL ] || [ -z "$(find "$folder" -type f 2> /dev/null)" ] ||
    fail "SIG$signal to $* left: $(find "$folder" -type f)"
}
interrupt INT 130 "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
interrupt TERM 143 "$work/sig" decode -l 100000 -o "$work/sig/long.flac" "$samples/loop.dvi"
interrupt HUP 129 "$work/sig" decode -l 100000 --raw -o "$work/sig/long.raw" "$samples/loop.dvi"
interrupt INT 130 "$work/xsig" archive extract -o "$work/xsig" "$work/fixtures/big.pak"
interrupt TERM 143 "$work/xsig" archive extract -o "$work/xsig" "$work/fixtures/big.pak"
# Every other signal that ends a process and can be caught does the same.
interrupt QUIT 131 "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
interrupt USR1 138 "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
interrupt USR2 140 "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
interrupt ALRM 142 "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
interrupt XCPU 152 "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
interrupt VTALRM 154 "$work/xsig" archive extract -o "$work/xsig" "$work/fixtures/big.pak"
interrupt RTMIN+3 $((128 + $(kill -l RTMIN) + 3)) "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
# SIGKILL cannot be caught: its file stays until the next run.
interrupt KILL 137 "$work/sig" decode -l 100000 -o "$work/sig/long.wav" "$samples/loop.dvi"
run decode -q -i -o "$work/sig/long.wav" "$samples/loop.dvi"
[ "$(ls -A "$work/sig")" = long.wav ] || fail "a killed run's temporary file was kept: $(ls -A "$work/sig")"

# A full disk, or a file size limit, is reported with its reason and the file;
# the limit's signal (SIGXFSZ, which would end the process) is not needed.
(ulimit -f 100 && exec env --default-signal "$tool" decode -l 1000 -o "$work/full/long.wav" "$samples/loop.wdt") \
  2> "$work/err"
expect_err "quorvane: $samples/loop.wdt: cannot write $work/full/long.wav: File too large" "decode onto a full disk"
(ulimit -f 100 && exec env --default-signal "$tool" archive extract -o "$work/full" "$work/fixtures/big.pak") \
  2> "$work/err"
expect_err "big.pak: big.bin: cannot write $work/full/big.bin: File too large" "extraction onto a full disk"
[ -z "$(find "$work/full" -type f)" ] || fail "a full disk left a partial file: $(find "$work/full" -type f)"
# A full disk is said once, and the batch stops there.
if unshare -r -m true 2> /dev/null; then
  mkdir -p "$work/small"
  unshare -r -m sh -c 'mount -t tmpfs -o size=64k tmpfs "$1" && shift && exec "$@"' full "$work/small" \
    "$tool" decode -j 1 -l 10 -o "$work/small/" "$samples"/*.* 2> "$work/err"
  [ "$(grep -c 'No space left on device' "$work/err")" -eq 1 ] || fail "a full disk said more than once: $(cat "$work/err")"
  expect_err "quorvane: the disk is full: the other" "decode onto a full disk"
  unshare -r -m sh -c 'mount -t tmpfs -o size=12k tmpfs "$1" && shift && exec "$@"' full "$work/small" \
    "$tool" archive extract -j 1 -o "$work/small" "$samples/archives/music.nsa" 2> "$work/err"
  [ "$(grep -c 'No space left on device' "$work/err")" -eq 1 ] || fail "a full disk said more than once: $(cat "$work/err")"
  expect_err "quorvane: the disk is full: the other" "extract onto a full disk"
else
  echo "skipped: the full disk of several files (no unshare into a mount namespace)"
fi
"$tool" decode -p "$samples/loop.wdt" > /dev/full 2> "$work/err"
expect_err "cannot write standard output: No space left on device" "-p > /dev/full"

# -p streams: the header first, stating the whole length, while the decode
# goes on; a reader that stops ends it quietly; no temporary file anywhere,
# and a TMPDIR that cannot be written does not matter.
length=$("$tool" info --json "$samples/loop.dvi" | json_field totalFrames)
loop=$("$tool" info --json "$samples/loop.dvi" | json_field loopFrames)
stated=$(( (length + loop * 99999 + 5 * 44100) * 4 ))
mkfifo "$work/fifo"
mkdir -p "$work/tmp"
TMPDIR=$work/no-such-dir "$tool" decode -l 100000 -p "$samples/loop.dvi" > "$work/fifo" 2> "$work/p.err" &
pid=$!
exec 3< "$work/fifo"
head -c 44 <&3 > "$work/p.head"
kill -0 $pid 2> /dev/null || fail "-p: the decode had ended before its first bytes were read"
exec 3<&-
wait $pid
status=$?
[ $status -eq 0 ] && [ ! -s "$work/p.err" ] || fail "-p into a closed pipe: exit $status, $(cat "$work/p.err")"
[ "$(od -An -tu4 -j40 -N4 "$work/p.head" | tr -d ' ')" = "$stated" ] || fail "-p: the header does not state the length"
TMPDIR=$work/tmp "$tool" decode -l 100000 -p "$samples/loop.dvi" | head -c 10 > /dev/null
[ "${PIPESTATUS[0]}" -eq 0 ] && [ -z "$(ls -A "$work/tmp")" ] || fail "-p | head -c 10 left a file or failed"
"$tool" decode -L -p "$samples/loop.wdt" > "$work/stdout.wav" 2> "$work/err"
run decode -L -o "$work/file.wav" "$samples/loop.wdt"
cmp -s "$work/stdout.wav" "$work/file.wav" || fail "-p differs from a file"
# Stored PCM played once goes to a file as it lies (copied, not decoded,
# inside the kernel where its bytes keep their place in a page): the same
# bytes as the decode that -p streams. A WAVE of several megabytes made here.
run decode -q -l 700 -F -o "$work/long.wav" "$samples/loop.wdt"
while read -r name args; do
  # shellcheck disable=SC2086
  "$tool" decode -q $args -p "$name" > "$work/streamed" 2> "$work/err"
  # shellcheck disable=SC2086
  run decode -q $args --force -o "$work/copied" "$name"
  cmp -s "$work/streamed" "$work/copied" || fail "decode $args $name: the copy differs from the decode"
done << EOF
$samples/tone.wav
$samples/tone.xpcm
$samples/tone.kwf
$samples/loop.wdt -i
$samples/loop.wdt -l 1 -F
$work/long.wav
$work/long.wav --raw
EOF
"$tool" decode -q -p "$samples/tone.wav" > "$work/streamed"
run decode -q --force -o "$work/copied" - < "$samples/tone.wav"
cmp -s "$work/streamed" "$work/copied" || fail "decode - < tone.wav: the copy differs from the decode"
if command -v script > /dev/null; then
  script -qec "$tool decode -p $samples/loop.wdt" /dev/null > "$work/tty" 2>&1
  status=$?
  [ $status -eq 2 ] && grep -q 'standard output is a terminal' "$work/tty" && ! grep -q RIFF "$work/tty" ||
    fail "-p onto a terminal: exit $status, $(head -c 300 "$work/tty")"
  # A single long decode shows its progress on a terminal: frames done of frames to write.
  script -qec "$tool decode -l 4000 -o /dev/null $samples/loop.dvi" /dev/null > "$work/tty" 2>&1
  grep -q "loop.dvi: [0-9]* % ([0-9]* of $((length + loop * 3999 + 5 * 44100)) frames)" "$work/tty" || fail "no progress line: $(head -c 300 "$work/tty")"
  # Several: the files done, how much of their input has been read, and files per second.
  cp "$samples/loop.dvi" "$work/copy.dvi"
  script -qec "$tool decode -j 1 -l 1000 --format flac -o $work/progress/ $samples/loop.dvi $work/copy.dvi" /dev/null \
    > "$work/tty" 2>&1
  rm -rf "$work/progress"
  grep -q "0/2 files, [0-9.]* [kM]*B of [0-9.]* kB read, [0-9.]* files/s" "$work/tty" ||
    fail "no progress line of input read: $(head -c 300 "$work/tty")"
else
  echo "skipped: the terminal checks (no script command)"
fi

finish "quorvane outputs"
