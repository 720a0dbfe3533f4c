#!/usr/bin/env bash
# The plug-in as a user meets it, through GStreamer's own tools over the
# samples: gst-inspect-1.0 lists it, gst-discoverer-1.0 reports each sound's
# duration (the one `quorvane info` gives for two loops and a 5-second fade)
# and codec, gst-play-1.0 plays them all, and `cmake --install` puts it where
# GST_PLUGIN_PATH finds it.
#   gst_tools_test.sh BUILD_DIR PLUGIN_DIR SAMPLES_DIR QUORVANE
set -u
build=$1
plugins=$2
samples=$3
quorvane=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/registry.bin
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for tool in gst-inspect-1.0 gst-discoverer-1.0 gst-play-1.0; do
  command -v $tool > /dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh --tests installs it)"; exit 1; }
done

inspect=$(gst-inspect-1.0 quorvane 2>&1) || fail "gst-inspect-1.0 quorvane: $inspect"
grep -q "quorvanedec" <<< "$inspect" || fail "gst-inspect-1.0 does not list quorvanedec"
grep -q "audio/x-quorvane" <<< "$inspect" || fail "gst-inspect-1.0 does not list the type finder"

# A JSON field of `quorvane info --json` (numbers and plain strings only).
field() { sed -n "s/.*\"$2\":\"\{0,1\}\([^\",}]*\).*/\1/p" <<< "$1"; }

playable=()  # every sound of samples/ (headerless OKI among them goes by its name, *.pcm)
for sample in "$samples"/*.*; do
  [ -f "$sample" ] || continue
  name=$(basename "$sample")
  info=$("$quorvane" info --json "$sample") || { fail "quorvane info $name"; continue; }
  playable+=("$sample")
  report=$(gst-discoverer-1.0 -v "$sample" 2>&1) || { fail "gst-discoverer-1.0 $name: $report"; continue; }
  duration=$(sed -n 's/^ *Duration: \([0-9]*\):\([0-9]*\):\([0-9]*\)\.\([0-9]\{3\}\).*/\1 \2 \3 \4/p' <<< "$report" |
             awk '{ print (($1 * 60 + $2) * 60 + $3) * 1000 + $4 }')
  expected=$(field "$info" playMs)
  # The reported duration counts whole frames; the ms of LoopFade may round up.
  if [ -z "$duration" ] || [ $((duration - expected)) -gt 1 ] || [ $((expected - duration)) -gt 1 ]; then
    fail "$name: gst-discoverer-1.0 gives ${duration:-no} ms, quorvane info $expected ms"
  fi
  if [ "$(field "$info" container)" != "RIFF WAVE" ]; then
    codec=$(field "$info" codec)
    grep -q "audio codec: $codec\$" <<< "$report" || fail "$name: gst-discoverer-1.0 does not report the codec $codec"
  fi
done

# Headerless OKI goes by its extension in any case, as the tool takes it.
codec=$(field "$("$quorvane" info --json "$samples/tone.pcm")" codec)
for name in VOICE.PCM Voice.Pcm; do
  cp "$samples/tone.pcm" "$work/$name"
  report=$(gst-discoverer-1.0 -v "$work/$name" 2>&1)
  grep -q "audio codec: $codec\$" <<< "$report" || fail "$name is not found as headerless OKI: $(tail -n 3 <<< "$report")"
done

played=$(gst-play-1.0 --no-interactive --audiosink="fakesink sync=false" --videosink=fakesink "${playable[@]}" 2>&1) ||
  fail "gst-play-1.0 exits with an error"
grep -q "ERROR" <<< "$played" && fail "gst-play-1.0: $(grep -m1 ERROR <<< "$played")"
[ "$(grep -c "^Now playing" <<< "$played")" -eq "${#playable[@]}" ] || fail "gst-play-1.0 did not play every sample"
grep -q "Reached end of play list" <<< "$played" || fail "gst-play-1.0 did not reach the end of its list"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null || fail "cmake --install"
installed=$(find "$prefix" -path "*/gstreamer-1.0/libgstquorvane.so" | head -n 1)
if [ -z "$installed" ]; then
  fail "cmake --install does not install the plug-in into lib/gstreamer-1.0"
else
  GST_PLUGIN_PATH=$(dirname "$installed") GST_REGISTRY=$work/installed.bin gst-inspect-1.0 quorvanedec > /dev/null ||
    fail "the installed plug-in does not load"
fi

[ $failures -eq 0 ] && echo "GStreamer tools: ${#playable[@]} samples discovered and played"
exit $((failures != 0))
