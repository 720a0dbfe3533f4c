#!/usr/bin/env bash
# Which files the Winamp 2 module claims by content: a game sound under a
# name the player would not give it (it plays), but neither plain RIFF WAVE,
# which the player's own input plays, nor headerless OKI ADPCM, which any
# bytes would pass for (it plays from its extension all the same).
#
#   claims_test.sh <winamp2_host> <in_quorvane plug-in> <samples dir> <work dir>
set -euo pipefail
host=$1 plugin=$2 samples=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cp "$samples/loop.px" track.dat
cp "$samples/tone.wav" tone.wav
cp "$samples/tone.pcm" tone.pcm
"$host" "$plugin" ours track.dat ours tone.wav ours tone.pcm play track.dat end stop play tone.pcm end stop > out.txt
cat out.txt
expected=$'ours track.dat: 1\nours tone.wav: 0\nours tone.pcm: 0\nplay track.dat: 0'
[ "$(head -n 4 out.txt)" = "$expected" ] || { echo "FAILED: the claims are not as expected"; exit 1; }
grep -qx 'play tone.pcm: 0' out.txt || { echo "FAILED: headerless OKI does not play from its extension"; exit 1; }
