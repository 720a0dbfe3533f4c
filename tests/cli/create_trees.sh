#!/usr/bin/env bash
# Builds the folder trees that the archive create tests pack, in DIR:
#   one      a single file
#   empty    empty files only, one in a folder
#   deep     a file eleven folders down, and files on the way
#   sjis     Shift-JIS names whose second byte is 0x5C (ソ 83 5C, 表 95 5C, 能 94 5C), in folders too
#   mixed    a WAVE file, a BMP file, text, bytes that do not compress, an empty file
#   large    12 MiB: half text that compresses, half bytes that do not
#   many     3000 small files in 30 folders
# usage: create_trees.sh DIR
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# Bytes that do not compress, the same on every run.
noise() { head -c "$1" /dev/zero | openssl enc -aes-128-ctr -nosalt -K 00112233445566778899aabbccddeeff \
                                       -iv 0 2>/dev/null || head -c "$1" /dev/urandom; }
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }

mkdir one
echo "the only file" > one/only.txt

mkdir -p empty/sub
: > empty/a.txt
: > empty/b.dat
: > empty/sub/c.txt

mkdir -p deep/a/b/c/d/e/f/g/h/i/j/k
echo top > deep/top.txt
echo middle > deep/a/b/c/d/e/mid.txt
seq 1 500 > deep/a/b/c/d/e/f/g/h/i/j/k/bottom.txt

mkdir -p "sjis/表" "sjis/能力/ソフト"
echo "so" > "sjis/ソ.txt"
echo "hyou" > "sjis/表/表示.txt"
seq 1 100 > "sjis/能力/ソフト/能.txt"
echo "ascii" > "sjis/plain.txt"

mkdir -p mixed/voice mixed/cg
{
  # A 16-bit mono WAVE file; its samples are digits, which is all a packer sees.
  printf 'RIFF'; le32 $((36 + 8000)); printf 'WAVEfmt '; le32 16; le16 1; le16 1; le32 22050; le32 44100
  le16 2; le16 16; printf 'data'; le32 8000
  # seq may be cut off by head's exit (SIGPIPE): that is no failure here.
  { seq 1 3000 || :; } | head -c 8000
} > mixed/voice/v001.wav
{
  # A 16 x 16 24-bit BMP of two colours.
  printf 'BM'; le32 $((54 + 768)); le32 0; le32 54; le32 40; le32 16; le32 16; le16 1; le16 24; le32 0; le32 768
  le32 0; le32 0; le32 0; le32 0
  for i in $(seq 1 128); do printf '\xff\x00\x00\x00\xff\x00'; done
} > mixed/cg/title.bmp
seq 1 2000 | sed 's/^/line /' > mixed/script.txt
noise 5000 > mixed/noise.bin
: > mixed/empty.txt
printf 'x' > mixed/x

mkdir large
{ seq 1 800000 | head -c 6291456; noise 6291456; } > large/big.bin

for d in $(seq -w 0 29); do
  mkdir -p "many/d$d"
  for f in $(seq -w 0 99); do echo "file $d $f" > "many/d$d/f$f.txt"; done
done
