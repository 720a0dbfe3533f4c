#!/usr/bin/env bash
# The archives that the Wine comparisons of archive create read: every tree of
# create_trees.sh packed by the tool in every format and compression setting,
# as OUTDIR/TREE-COMPRESS.FORMAT (the same bytes on every run).
# usage: make_created_archives.sh TOOL CREATE_TREES OUTDIR
set -euo pipefail
tool=$1
out=$3
"$2" "$out/trees"
for tree in one empty deep sjis mixed large many; do
  for setting in nsa:none nsa:auto nsa:lzss nsa:nbz sar:none sar:auto pak:none pak:auto pak:deflate; do
    "$tool" archive create -q --force --compress "${setting#*:}" -o "$out/$tree-${setting#*:}.${setting%%:*}" \
      "$out/trees/$tree"
  done
done
# A Japanese locale for Wine, built here so that the machine needs none
# installed: its code page is the games' (932), and file names stay UTF-8.
mkdir -p "$out/locale"
localedef -i ja_JP -f UTF-8 "$out/locale/ja_JP.UTF-8" 2>/dev/null || [ -d "$out/locale/ja_JP.UTF-8" ]
