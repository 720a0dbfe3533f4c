#!/usr/bin/env bash
# The Winamp 2 module's PCM against `quorvane decode` at the same settings:
# the default (2 loops, 5 s fade), 1 loop with a 2.5 s fade, loops ignored,
# and, loops ignored, a seek 50 ms in: what follows it must be the decode
# from the frame the seek asked for.
#
#   pcm_test.sh <winamp2_host> <in_quorvane plug-in> <quorvane> <sample> <work dir>
set -euo pipefail
host=$1 plugin=$2 cli=$3 sample=$4 work=$5
rm -rf "$work" && mkdir -p "$work" && cd "$work"
"$host" "$plugin" play "$sample" end write default.pcm \
  settings 1 2.5 0 play "$sample" end write fade.pcm \
  settings 2 5 1 play "$sample" end write once.pcm \
  play "$sample" run 20 seek 50 end write seek.pcm > host.out || { cat host.out; exit 1; }
"$cli" decode --raw -o default.ref "$sample"
"$cli" decode --raw -l 1 -f 2.5 -o fade.ref "$sample"
"$cli" decode --raw -i -o once.ref "$sample"
failed=0
for name in default fade once; do
  if ! cmp "$name.pcm" "$name.ref"; then
    echo "$name: the module's PCM is not the decode's"
    failed=1
  fi
done
# The frame of 50 ms, rounded to nearest as the core converts it.
format=$(sed -n 's/^  output open: rate \([0-9]*\), channels \([0-9]*\), bits \([0-9]*\);.*/\1 \2 \3/p' host.out | head -n 1)
read -r rate channels bits <<< "$format"
offset=$(( (50 * rate + 500) / 1000 * channels * bits / 8 ))
if ! tail -c +$((offset + 1)) once.ref | cmp - seek.pcm; then
  echo "seek: what follows the seek to 50 ms is not the decode from frame $(( (50 * rate + 500) / 1000 ))"
  failed=1
fi
[ $failed -eq 0 ] && echo "the module plays as quorvane decode decodes: $(basename "$sample")"
exit $failed
