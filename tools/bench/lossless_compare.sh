#!/usr/bin/env bash
# Decodes the same lossless file with our reader (tools/demux --bench: the
# reader decodes while it delivers) and with `ffmpeg -f null` in one run and
# prints each one's time and the ratio.
#   tools/bench/lossless_compare.sh [FILE] [REPEAT]
# Without a file, 60 s of 44.1 kHz stereo 16-bit audio is made here with
# ffmpeg and encoded as FLAC (flac) and as WavPack (wavpack), and each is
# compared. Each is run REPEAT times (default 5) and the best time counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target demux >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=()
if [[ -n "${1:-}" ]]; then
  files=("$1")
else
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.4*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=44100:d=60" \
    -map_metadata -1 -fflags +bitexact -c:a pcm_s16le "$tmp/bench.wav"
  flac -s -f -o "$tmp/bench.flac" "$tmp/bench.wav"
  wavpack -q -y "$tmp/bench.wav" -o "$tmp/bench.wv"
  files=("$tmp/bench.flac" "$tmp/bench.wv")
fi
repeat=${2:-5}

source "$(dirname "$0")/timing.sh"
best() { best_time "$repeat" "$@"; }

for file in "${files[@]}"; do
  [[ -r "$file" ]] || { echo "lossless_compare: cannot read $file" >&2; exit 2; }
  # Our reader must take the file whole, or the times say nothing.
  inside=$("$build/tools/demux/demux" --bench "$file")
  ours=$(best "$build/tools/demux/demux" --bench "$file")
  ffmpeg_t=$(best ffmpeg -v error -i "$file" -f null -)
  printf 'file: %s (%s bytes)\n' "$file" "$(stat -c %s "$file")"
  printf 'velmora %.3f s\nffmpeg  %.3f s (-f null)\n' "$ours" "$ffmpeg_t"
  printf 'velmora inside: %s\n' "$inside"
  printf 'ratio velmora/ffmpeg %.2f\n' "$(echo "$ours / $ffmpeg_t" | bc -l)"
done
