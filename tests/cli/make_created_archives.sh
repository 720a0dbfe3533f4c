#!/usr/bin/env bash
# The archives that the Wine comparisons of archive create read: the trees of
# create_trees.sh packed by the tool (the same bytes on every run).
# usage: make_created_archives.sh TOOL CREATE_TREES OUTDIR
set -euo pipefail
tool=$1
out=$3
"$2" "$out/trees"
pack() { "$tool" archive create -q --force "$@"; }
pack -o "$out/mixed.nsa" "$out/trees/mixed"
pack --compress lzss -o "$out/deep-lzss.nsa" "$out/trees/deep"
pack --compress nbz -o "$out/sjis-nbz.nsa" "$out/trees/sjis"
pack -o "$out/empty.nsa" "$out/trees/empty"
pack -o "$out/one.sar" "$out/trees/one"
pack -o "$out/many.sar" "$out/trees/many"
pack -o "$out/mixed.pak" "$out/trees/mixed"
pack --compress deflate -o "$out/sjis-deflate.pak" "$out/trees/sjis"
pack --compress none -o "$out/empty.pak" "$out/trees/empty"
pack --compress deflate -o "$out/large.pak" "$out/trees/large"
pack -o "$out/large.nsa" "$out/trees/large"
# A Japanese locale for Wine, built here so that the machine needs none
# installed: its code page is the games' (932), and file names stay UTF-8.
mkdir -p "$out/locale"
localedef -i ja_JP -f UTF-8 "$out/locale/ja_JP.UTF-8" 2>/dev/null || [ -d "$out/locale/ja_JP.UTF-8" ]
