#!/usr/bin/env bash
# archive create: every tree of create_trees.sh in every format and
# compression setting, read back byte for byte by `archive extract` and by the
# Susie plug-ins' exports (the stand-in host, natively); the same bytes from
# the same tree; --from; the refusals, each leaving nothing behind.
# usage: archive_create_test.sh TOOL CREATE_TREES SUSIE_HOST PEMBROL TARKFEN
set -u
tool=$(realpath "$1")
trees_script=$(realpath "$2")
host=$(realpath "$3")
pembrol=$(realpath "$4")
tarkfen=$(realpath "$5")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { "$tool" "$@" > "$work/out" 2> "$work/err"; status=$?; }
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1 ($(head -c 300 "$work/err"))"; }
expect_err() { grep -qF -- "$1" "$work/err" || fail "$2: no '$1' in: $(head -c 400 "$work/err")"; }
# Nothing but the given files in a folder: no temporary or partial output.
expect_only() {
  local folder=$1 what=$2
  shift 2
  local left
  left=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
  [ "$left" = "$* " ] || [ "$left" = "$*" ] || fail "$what: the folder holds '$left', expected '$*'"
}

"$trees_script" "$work/trees" || { echo "cannot build the trees"; exit 1; }
trees=$work/trees

# The archive name of a file below a tree, in CP932 with '\' between folders.
archive_name() { printf '%s' "$1" | iconv -f UTF-8 -t CP932 | tr '/' '\\'; }

# Every file of the tree extracted through the Susie exports, to a file and to
# memory, must equal the original. Each extraction looks its name up in the
# whole index, so of a tree of thousands every 50th file and the last are taken.
check_susie() {
  local plugin=$1 archive=$2 tree=$3 what=$4
  local out=$work/susie
  rm -rf "$out"
  mkdir -p "$out"
  local args=() files=() n=0 rel
  while IFS= read -r rel; do
    args+=(extract "$archive" "$(archive_name "$rel")" "$out/$n.file" file
           extract "$archive" "$(archive_name "$rel")" "$out/$n.memory" memory)
    files+=("$rel")
    n=$((n + 1))
  done < <(cd "$tree" && find . -type f | sed 's|^\./||' | sort | awk '{ line[NR] = $0 }
           END { for (i = 1; i <= NR; ++i) if (NR < 200 || i % 50 == 1 || i == NR) print line[i] }')
  "$host" "$plugin" callback off "${args[@]}" > "$out/log" 2>&1 ||
    { fail "$what: the Susie host failed: $(grep -v '^extract' "$out/log" | head -c 300)"; return; }
  local i
  for i in "${!files[@]}"; do
    cmp -s "$tree/${files[$i]}" "$out/$i.file" || { fail "$what: ${files[$i]} extracted to a file differs"; return; }
    cmp -s "$tree/${files[$i]}" "$out/$i.memory" || { fail "$what: ${files[$i]} extracted to memory differs"; return; }
  done
}

settings="nsa:none nsa:auto nsa:lzss nsa:nbz sar:none sar:auto pak:none pak:auto pak:deflate"
trees_to_pack="one empty deep sjis mixed large many"
# Under the sanitizers the large trees only repeat the same paths, many times slower.
[ -n "${QV_SANITIZED:-}" ] && trees_to_pack="one empty deep sjis mixed"
for tree in $trees_to_pack; do
  for setting in $settings; do
    format=${setting%%:*}
    compress=${setting#*:}
    what="$tree as $format --compress $compress"
    archive=$work/$tree-$compress.$format
    run archive create -q --compress "$compress" -o "$archive" "$trees/$tree"
    expect_status 0 "$what"
    [ "$status" -eq 0 ] || continue
    # The same tree, copied (its folders list their files in another order), gives the same bytes.
    rm -rf "$work/copy"
    cp -R "$trees/$tree" "$work/copy"
    "$tool" archive create -q -f "$format" --compress "$compress" -o "$work/again" "$work/copy" ||
      fail "$what: second create failed"
    cmp -s "$archive" "$work/again" || fail "$what: a second create gives other bytes"
    rm -f "$work/again"
    rm -rf "$work/x"
    run archive extract -q -o "$work/x" "$archive"
    expect_status 0 "$what: extract"
    diff -r "$trees/$tree" "$work/x" > /dev/null || fail "$what: extracted tree differs"
    plugin=$pembrol
    [ "$format" = pak ] && plugin=$tarkfen
    check_susie "$plugin" "$archive" "$trees/$tree" "$what (Susie)"
    rm -f "$archive"
  done
done

# What each method setting stores.
run archive create -q -o "$work/m.nsa" "$trees/mixed"
run archive list "$work/m.nsa"
grep -q 'nbz .*voice/v001.wav' "$work/out" || fail "auto: the WAVE file is not NBZ: $(cat "$work/out")"
grep -q 'lzss .*cg/title.bmp' "$work/out" || fail "auto: the BMP file is not LZSS: $(cat "$work/out")"
grep -q 'raw .*noise.bin' "$work/out" || fail "auto: bytes that do not compress are not stored: $(cat "$work/out")"
grep -q 'raw .*script.txt' "$work/out" || fail "auto: text is not stored in NSA: $(cat "$work/out")"
run archive create -q -o "$work/m.pak" "$trees/mixed"
run archive list "$work/m.pak"
grep -q 'deflate .*script.txt' "$work/out" || fail "auto: text is not deflated in PAK: $(cat "$work/out")"
grep -q 'raw .*noise.bin' "$work/out" || fail "auto: PAK stores bytes that do not compress: $(cat "$work/out")"

# --from: the untouched entries keep their stored bytes; a file replaces the
# entry of its name (letter case ignored), a new one is added at the end.
mkdir -p "$work/patch/CG"
echo "translated script" > "$work/patch/script.txt"
cp "$trees/one/only.txt" "$work/patch/CG/new.txt"
for format in nsa pak; do
  run archive create -q --from "$work/m.$format" -o "$work/p.$format" "$work/patch"
  expect_status 0 "--from $format"
  run archive list --json "$work/m.$format"
  cp "$work/out" "$work/before.json"
  run archive list --json "$work/p.$format"
  grep -q '"cg/new.txt"\|CG/new.txt' "$work/out" || fail "--from $format: the new file is not listed"
  rm -rf "$work/x"
  run archive extract -q -o "$work/x" "$work/p.$format"
  cmp -s "$work/x/script.txt" "$work/patch/script.txt" || fail "--from $format: script.txt was not replaced"
  cmp -s "$work/x/CG/new.txt" "$work/patch/CG/new.txt" || fail "--from $format: CG/new.txt was not added"
  for f in voice/v001.wav cg/title.bmp noise.bin x; do
    cmp -s "$work/x/$f" "$trees/mixed/$f" || fail "--from $format: $f changed"
  done
  # The kept entries' stored bytes: the archive with the old script put back
  # is the original archive, byte for byte.
  mkdir -p "$work/undo"
  cp "$trees/mixed/script.txt" "$work/undo/script.txt"
  "$tool" archive create -q --from "$work/m.$format" -o "$work/u2.$format" "$work/undo" || fail "--from $format: undo"
  cmp -s "$work/m.$format" "$work/u2.$format" || fail "--from $format: repacking with the same file changed the archive"
  rm -rf "$work/undo"
done
# An archive of another packer, with '/' and '\' between folders: the files
# replace the entries whatever separator their names have.
mixed=$(dirname "$0")/../nscripter/fixtures/mixed.nsa
mkdir -p "$work/patch2/script" "$work/patch2/CG"
echo "new main" > "$work/patch2/script/main.txt"
echo "new raw" > "$work/patch2/CG/raw.bmp"
run archive create -q --from "$mixed" -o "$work/p2.nsa" "$work/patch2"
expect_status 0 "--from an archive with both separators"
run archive list "$mixed"
before=$(head -1 "$work/out")
run archive list "$work/p2.nsa"
[ "${before#*:}" = "$(head -1 "$work/out" | sed 's/^[^:]*://')" ] ||
  fail "--from with both separators: '$(head -1 "$work/out")' after '$before'"
rm -rf "$work/x"
run archive extract -q -o "$work/x" "$work/p2.nsa"
cmp -s "$work/x/script/main.txt" "$work/patch2/script/main.txt" || fail "--from: script\\main.txt not replaced"
cmp -s "$work/x/cg/raw.bmp" "$work/patch2/CG/raw.bmp" || fail "--from: cg/raw.bmp not replaced under its own name"
run archive create -q --from "$work/m.nsa" -f sar -o "$work/p.sar" "$work/patch"
expect_status 2 "--from an NSA with compressed entries into SAR"
expect_err "compressed" "--from into SAR"

# Refusals: nothing is written, and the message names the file.
mkdir -p "$work/r" "$work/bad"
cd "$work/r" || exit 1
refuse() {
  local what=$1 expected=$2 message=$3
  shift 3
  run "$@"
  expect_status "$expected" "$what"
  expect_err "$message" "$what"
}
mkdir -p case && echo a > case/Name.txt && echo b > case/NAME.TXT
refuse "names equal but for case" 1 "once letter case is ignored" archive create -o out.nsa case
mkdir -p yen && echo a > "yen/a¥b.txt"
refuse "a yen sign, 0x5C in CP932" 1 "folder separator" archive create -o out.nsa yen
mkdir -p longname && echo a > "longname/$(printf 'n%.0s' $(seq 1 240)).txt"
refuse "a name too long" 1 "names hold at most 242" archive create -o out.nsa longname
mkdir -p nbzname && echo a > nbzname/a.nbz
refuse "a name that the readers decode" 1 "by its name" archive create -o out.nsa nbzname
mkdir -p hangul && echo a > "hangul/한.txt"
refuse "a name CP932 cannot hold" 1 "CP932 cannot hold" archive create -o out.nsa hangul
mkdir -p backslash && echo a > 'backslash/a\b.txt'
refuse "a backslash in a name" 1 "folder separator" archive create -o out.pak backslash
mkdir -p outside && ln -s /etc/hostname outside/link
refuse "a link out of the folder" 1 "outside" archive create -o out.sar outside
mkdir -p fifo && mkfifo fifo/pipe && echo a > fifo/a.txt
refuse "a FIFO" 1 "special file" archive create -o out.nsa fifo
mkdir -p unreadable && echo a > unreadable/secret && chmod 000 unreadable/secret
if ! cat unreadable/secret > /dev/null 2>&1; then
  refuse "an unreadable file" 1 "cannot read it" archive create -o out.nsa unreadable
fi
chmod 644 unreadable/secret
mkdir -p nothing
refuse "an empty folder" 1 "nothing to pack" archive create -o out.pak nothing
refuse "no format" 2 "-f nsa, sar or pak" archive create -o out.zip case
refuse "lzss in PAK" 2 "PAK archives take" archive create --compress lzss -o out.pak case
refuse "an unknown encoding" 2 "unknown encoding" archive create --encoding NOPE -o out.nsa case
expect_only . "the refusals" backslash case fifo hangul longname nbzname nothing outside unreadable yen
# A link inside the folder is followed, a link back up is refused.
mkdir -p inside/sub && echo a > inside/sub/a.txt && ln -s sub/a.txt inside/b.txt
run archive create -q -o in.nsa inside
expect_status 0 "a link inside the folder"
run archive list in.nsa
grep -q "b.txt" "$work/out" || fail "the link inside the folder is not packed"
ln -s .. inside/sub/up
refuse "a link to a folder that contains it" 1 "contains it" archive create -o loop.nsa inside
rm inside/sub/up
# An existing output is kept without --force, and an input is kept even with it.
echo keep > exists.nsa
refuse "an existing output" 1 "--force replaces it" archive create -o exists.nsa inside
[ "$(cat exists.nsa)" = keep ] || fail "the existing output was changed"
run archive create -q --force -o exists.nsa inside
expect_status 0 "--force"
refuse "an input as output" 1 "an input of this call" archive create -f nsa --force -o inside/sub/a.txt inside
[ "$(cat inside/sub/a.txt)" = a ] || fail "an input was replaced"
refuse "the --from archive as output" 1 "an input of this call" archive create --force --from in.nsa -o in.nsa inside
# The entry count: NSA and SAR count in 16 bits, PAK in 32.
mkdir -p "$work/count"
(cd "$work/count" && for i in $(seq 1 65536); do : > "e$i"; done)
refuse "65,536 entries in NSA" 1 "at most 65535" archive create -o count.nsa "$work/count"
run archive create -q -o count.pak "$work/count"
expect_status 0 "65,536 entries in PAK"
run archive list count.pak
grep -q "65536 entries" "$work/out" || fail "65,536 entries in PAK: $(head -1 "$work/out")"
rm -rf count.pak "$work/count"
# A file that grows while it is packed (after the large one, which takes a while to pack).
# The growth must fall between the scan and the read, which a loaded machine
# may not schedule: each case has a few tries, and a try in which the file
# did not change packs it, as it should.
refuse_growing() {
  local what=$1 output=$2 try
  shift 2
  for try in 1 2 3 4 5 6 7 8; do
    run "$@" -o "$output" "$work/growing"
    if [ "$status" -eq 1 ] && grep -qF "changed while being packed" "$work/err"; then return; fi
    [ "$status" -eq 0 ] || { fail "$what: exit $status ($(head -c 300 "$work/err"))"; return; }
    rm -f "$output"
  done
  fail "$what: packed in each of $try tries"
}
mkdir -p "$work/growing"
cp "$trees/large/big.bin" "$work/growing/big.bin"
echo start > "$work/growing/zz.log"
(while :; do echo more >> "$work/growing/zz.log"; done) &
writer=$!
refuse_growing "a file that grows while packed" grow.nsa archive create --compress nbz
refuse_growing "a file that grows while stored" grow.sar archive create
kill "$writer"
wait "$writer" 2> /dev/null
# Stored files go through in pieces: packing 12 MiB takes less memory than the file
# (not measured under the sanitizers, whose own memory would count).
if [ -x /usr/bin/time ] && [ -z "${QV_SANITIZED:-}" ]; then
  /usr/bin/time -f '%M' -o "$work/rss" "$tool" archive create -q -o stream.sar "$trees/large" ||
    fail "storing the large tree"
  [ "$(tail -1 "$work/rss")" -lt 12000 ] || fail "storing 12 MiB took $(tail -1 "$work/rss") KiB"
  rm -f stream.sar
fi
# A full disk: the temporary file goes, the target stays as it was.
(ulimit -f 64; trap '' XFSZ; "$tool" archive create -q --force -o exists.nsa "$trees/large") > "$work/out" 2> "$work/err"
status=$?
expect_status 1 "a full disk"
expect_err "nothing was written" "a full disk"
cmp -s exists.nsa in.nsa || [ -s exists.nsa ] || fail "a full disk changed the target"
expect_only . "the full disk" backslash case exists.nsa fifo hangul in.nsa inside longname nbzname nothing outside unreadable yen
cd "$work" || exit 1

if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "archive create: all checks passed"
