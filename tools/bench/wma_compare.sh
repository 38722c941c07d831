#!/usr/bin/env bash
# Whole-file WMA decoding speed: the player's engine (wmadec) against ffmpeg
# on one thread without CPU-specific code, on the same file, in one run.
# Prints each decoder's best time of several runs and the ratio.
#   tools/bench/wma_compare.sh [FILE.wma] [REPEAT]
# Without a file, a 60-second stereo stream (44.1 kHz, 128 kbit/s, version 2)
# is made with ffmpeg from a test signal.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target wmadec >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=${1:-}
repeat=${2:-5}
if [[ -z "$file" ]]; then
  file=$tmp/bench.wma
  ffmpeg -v error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*(200+40*t)*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*330*t)+0.1*(random(1)-0.5):s=44100:d=60" \
    -c:a wmav2 -b:a 128k "$file"
fi

source "$(dirname "$0")/timing.sh"
best() { best_time "$repeat" "$@"; }

ours=$(best "$build/tools/wmadec/wmadec" --raw "$file" "$tmp/ours.raw")
ffmpeg_t=$(best ffmpeg -v error -y -threads 1 -cpuflags 0 -c:a wmav2 -i "$file" -f null -)
printf 'file: %s\n' "$file"
printf 'wmadec  %.3f s\nffmpeg  %.3f s (-threads 1 -cpuflags 0)\n' "$ours" "$ffmpeg_t"
printf 'ratio wmadec/ffmpeg %.2f\n' "$(echo "$ours / $ffmpeg_t" | bc -l)"
