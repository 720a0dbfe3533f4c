#!/usr/bin/env bash
# The command-line tool over the bundled samples: info, decode, and its exit statuses.
set -u
tool=$1
samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# info --json: one object per line, every key present, for every sample.
for f in "$samples"/*; do
  line=$("$tool" info --json "$f") || { fail "info $f exited $?"; continue; }
  for key in file codec sampleRate channels bitsPerSample blockAlign totalFrames loopFrames lengthMs loopMs bitRate; do
    case "$line" in *"\"$key\":"*) ;; *) fail "info $f lacks $key: $line" ;; esac
  done
  [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "info $f printed more than one line"
done

line=$("$tool" info --json "$samples/loop.wdt")
case "$line" in
  *'"codec":"Raw-PCM"'*'"sampleRate":11025'*'"channels":2'*'"totalFrames":2205'*'"loopFrames":1102'*) ;;
  *) fail "loop.wdt info: $line" ;;
esac

# decode: the stored PCM of a RIFF WAVE comes back unchanged behind a canonical header.
"$tool" decode "$samples/tone.wav" -o "$work/out.wav" || fail "decode exited $?"
cmp -s "$samples/tone.wav" "$work/out.wav" || fail "decoded tone.wav differs from its source"
"$tool" decode "$samples/tone.wav" -o "$work/out.pcm" --raw || fail "decode --raw exited $?"
[ "$(stat -c %s "$work/out.pcm")" -eq $(( $(stat -c %s "$samples/tone.wav") - 44 )) ] || fail "raw size"

# A looping sound is decoded once: intro plus one pass of the loop.
"$tool" decode "$samples/loop.wdt" -o "$work/loop.wav" || fail "decode loop exited $?"
[ "$(stat -c %s "$work/loop.wav")" -eq $((44 + 2205 * 4)) ] || fail "loop.wdt decoded size"
if command -v ffprobe > /dev/null; then
  frames=$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$work/loop.wav")
  [ "$frames" = 2205 ] || fail "ffprobe reads $frames frames"
fi

# Not recognised: one line on stderr naming the file, status 1, nothing written.
printf 'too short' > "$work/short.bin"
"$tool" decode "$work/short.bin" -o "$work/none.wav" 2> "$work/err"
status=$?
[ $status -eq 1 ] || fail "unrecognised decode exited $status"
[ ! -e "$work/none.wav" ] || fail "unrecognised decode wrote a file"
[ "$(wc -l < "$work/err")" -eq 1 ] && grep -q short.bin "$work/err" || fail "message: $(cat "$work/err")"
"$tool" info "$samples/tone.wav" "$work/short.bin" > "$work/out" 2> /dev/null
status=$?
[ $status -eq 1 ] || fail "info with an unrecognised file exited $status"
grep -q tone.wav "$work/out" || fail "info skipped the good file"

# Bad usage: status 2.
for args in "" "info" "decode $samples/tone.wav" "play x" "info --bogus $samples/tone.wav"; do
  # shellcheck disable=SC2086
  "$tool" $args > /dev/null 2>&1
  status=$?
  [ $status -eq 2 ] || fail "'$args' exited $status"
done

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "quorvane command line: all checks passed"
