#!/usr/bin/env bash
# Every example of the command-line tool's page (docs/cli.md) runs as it
# stands on a copy of samples/, from a folder that holds it as samples/.
#   readme_test.sh TOOL PAGE SAMPLES
set -u
tool=$1
readme=$2
samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree" && cp -r "$samples" "$work/tree/samples"
export PATH="$(dirname "$tool"):$PATH"
command -v quorvane > /dev/null || { echo "FAIL: the tool is not called quorvane"; exit 1; }
# The commands of the first sh block after the "Examples" heading, without comments.
awk '/^#+ Examples/ { on = 1 } on && /^```sh/ { block = 1; next } block && /^```/ { exit } block' "$readme" |
  sed 's/[[:space:]]#.*$//; /^#/d; /^[[:space:]]*$/d' > "$work/examples"
[ "$(wc -l < "$work/examples")" -ge 5 ] || { echo "FAIL: no examples found in $readme"; exit 1; }
failures=0
while IFS= read -r example; do
  for program in ffmpeg; do
    case "$example" in *"$program "*) command -v $program > /dev/null || { echo "skipped (no $program): $example"; continue 2; } ;; esac
  done
  (cd "$work/tree" && bash -o pipefail -c "$example" > "$work/out" 2>&1) < /dev/null ||
    { echo "FAIL: $example: $(head -c 300 "$work/out")"; failures=$((failures + 1)); }
done < "$work/examples"
[ $failures -eq 0 ] || exit 1
echo "examples of $(basename "$readme"): all $(wc -l < "$work/examples") ran"
