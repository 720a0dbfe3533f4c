#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything, and runs the main job:
# every bundled sample is identified and decoded to a WAVE file in out/.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build

mkdir -p out
build/bin/quorvane info samples/*
for f in samples/*; do
  build/bin/quorvane decode "$f" -o "out/$(basename "$f").wav"
done
echo "decoded $(ls samples | wc -l) samples into out/; plug-ins in build/plugins/:"
ls build/plugins
