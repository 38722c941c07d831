#!/usr/bin/env bash
# Decodes the same AAC-LC file with our engine (aacdec), faad and
# `ffmpeg -threads 1` in one run and prints each one's time and the ratios.
#   tools/bench/aac_compare.sh [FILE.aac] [REPEAT]
# Without a file, a 20-second 44.1 kHz stereo stream is made with ffmpeg.
# Every decoder writes raw PCM to files in a temporary folder; each is run
# REPEAT times (default 5) and the best processor time (user plus system)
# counts: on a shared machine the wall time mostly measures the wait for a
# processor. aacdec is also timed without writing (--null), to show that
# the tool's output is a small part of its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target aacdec >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=${1:-}
repeat=${2:-5}
if [[ -z "$file" ]]; then
  file=$tmp/bench.aac
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)+0.2*(random(0)-0.5)|0.3*sin(2*PI*660*t)+0.2*(random(1)-0.5):s=44100:d=20" \
    -c:a aac -b:a 128k -f adts "$file"
fi

source "$(dirname "$0")/timing.sh"
best() { best_cpu_time "$repeat" "$@"; }

ours=$(best "$build/tools/aacdec/aacdec" --raw "$file" "$tmp/ours.f32")
decoding=$(best "$build/tools/aacdec/aacdec" --null "$file")
faad_t=$(best faad -q -b 4 -f 2 -o "$tmp/faad.raw" "$file")
ffmpeg_t=$(best ffmpeg -v error -y -threads 1 -i "$file" -f f32le "$tmp/ffmpeg.f32")
printf 'file: %s\n' "$file"
printf 'aacdec  %.3f s (%.3f s without writing: output share %.0f %%)\n' "$ours" "$decoding" \
  "$(awk -v a="$ours" -v b="$decoding" 'BEGIN { print (a > b ? 100 * (a - b) / a : 0) }')"
printf 'faad    %.3f s\nffmpeg  %.3f s (-threads 1)\n' "$faad_t" "$ffmpeg_t"
printf 'ratio aacdec/faad   %.2f\nratio aacdec/ffmpeg %.2f\n' "$(echo "$ours / $faad_t" | bc -l)" \
  "$(echo "$ours / $ffmpeg_t" | bc -l)"
