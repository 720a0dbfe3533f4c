#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything, and runs the main job:
# every bundled sample is identified and decoded to a WAVE file in out/, with
# loops and fades as the player components play them, and the sample archives
# are listed and extracted into out/archives/.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF > /dev/null
cmake --build build

quorvane=build/bin/quorvane
mkdir -p out
$quorvane info samples/*.*
# --force: a second run replaces what the first wrote.
$quorvane decode --force -o 'out/?f.wav' samples/*.*
$quorvane archive list samples/archives/*
$quorvane archive extract --force --decode-audio -o out/archives samples/archives/* > /dev/null
echo "decoded $(ls samples/*.* | wc -l) samples into out/, extracted $(ls samples/archives | wc -l) archives" \
  "into out/archives/; plug-ins in build/plugins/:"
ls build/plugins
