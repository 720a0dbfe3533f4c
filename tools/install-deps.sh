#!/usr/bin/env bash
# Installs what building and running need on Debian, only what is missing;
# with --release also what tools/release.sh needs (the 32- and 64-bit Windows cross-compilers
# and the bzip2 and libdeflate sources it builds for Windows, zip; emscripten,
# node and npm for the web page, with the zlib and bzip2 sources it builds);
# with --tests that and what the test suite needs (Wine, oracles, sanitizer
# runtimes, GoogleTest, Google Benchmark with the valgrind and GNU time that
# bench/run measures with, the GStreamer tools and plug-ins the GStreamer
# plug-in is tested with, and chromium with a Japanese font for the web
# page's browser tests).
# Safe to run again: every step checks first.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libbz2-dev zlib1g-dev libdeflate-dev bzip2
  libsndfile1-dev libcli11-dev nlohmann-json3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
)
release_packages=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev
  zip unzip
  emscripten nodejs
)
test_packages=(
  clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev valgrind time
  ffmpeg sox
  wine wine32:i386 wine64 locales openssl
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-base-apps
  chromium fonts-ipafont-gothic
)
tests=0
release=0
case "${1:-}" in
  --tests) tests=1; release=1 ;;
  --release) release=1 ;;
esac
[ $release -eq 1 ] && packages+=("${release_packages[@]}")
[ $tests -eq 1 ] && packages+=("${test_packages[@]}")

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Source packages (bzip2 and libdeflate are compiled for Windows, zlib and
# bzip2 for the web page, from Debian's own source):
# derive deb-src entries from the machine's own Debian entries, so that no
# package host is written down here.
enable_deb_src() {
  local out=/etc/apt/sources.list.d/quorvane-deb-src.sources
  [ -f "$out" ] && return 1
  local tmp
  tmp=$(mktemp)
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$out" ] && continue
    # Copy every stanza that is a Debian "deb" entry, typed as deb-src.
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Types:[^\n]*deb-src/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >> "$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    local lines
    lines=$(grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' || true)
    if [ -n "$lines" ]; then
      printf '%s\n' "$lines" | sudo_if_needed tee /etc/apt/sources.list.d/quorvane-deb-src.list > /dev/null
    fi
  fi
  if [ -s "$tmp" ]; then sudo_if_needed cp "$tmp" "$out"; else sudo_if_needed touch "$out"; fi
  rm -f "$tmp"
  return 0
}

need_update=0
# Wine's 32-bit half is for the tests, the source packages for the Windows build and the web page.
if [ $tests -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_if_needed dpkg --add-architecture i386
  need_update=1
fi
if [ $release -eq 1 ] && enable_deb_src; then need_update=1; fi

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}
  arch=${p#*:}
  [ "$arch" = "$p" ] && arch=""
  if [ -n "$arch" ]; then
    status=$(dpkg-query -W -f='${Status}' "$name:$arch" 2>/dev/null || true)
  else
    status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  fi
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
# npm: Debian's package, unless the node on this machine came with its own.
if [ $release -eq 1 ] && ! command -v npm > /dev/null; then missing+=(npm); fi

# The deb-src lists are needed whenever a source is not cached yet.
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ] ||
   { [ $release -eq 1 ] && ! { apt-cache showsrc bzip2 2>/dev/null | grep -q '^Package:' &&
                               apt-cache showsrc libdeflate 2>/dev/null | grep -q '^Package:'; }; }; then
  sudo_if_needed apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
