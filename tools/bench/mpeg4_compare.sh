#!/usr/bin/env bash
# Whole-file MPEG-4 Part 2 decoding speed: the player's decoder (m4vdec,
# the DIVX codec over the software IDCT engine with its own IDCT, pictures
# hashed) against ffmpeg on one thread, with -cpuflags 0 and with its
# optimised kernels, on the same file in one run. Prints each decoder's
# best time of several runs and the ratios.
#   tools/bench/mpeg4_compare.sh [file.m4v ...]
# Without files a 640x360 clip of 10 s is made here (B-pictures, four
# vectors per macroblock).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target m4vdec >/dev/null
dec="$build/tools/m4vdec/m4vdec"

files=("$@")
if ((${#files[@]} == 0)); then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  clip="$tmp/clip_640x360.m4v"
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=25" -t 10 -c:v mpeg4 -bf 2 -g 250 \
    -qscale:v 4 -flags +mv4 -f m4v "$clip"
  files=("$clip")
fi

source "$(dirname "$0")/timing.sh"
best() { best_time 5 "$@"; }

for f in "${files[@]}"; do
  echo "== $(basename "$f") ($(stat -c %s "$f") bytes)"
  ours=$(best "$dec" "$f")
  printf '%-36s %8.3f s\n' "velmora decoder (own IDCT)" "$ours"
  for name in "ffmpeg -threads 1 -cpuflags 0" "ffmpeg -threads 1"; do
    case "$name" in
      *cpuflags*) t=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -cpuflags 0 -c:v mpeg4 -f m4v -i "$f" -f null -) ;;
      *) t=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -c:v mpeg4 -f m4v -i "$f" -f null -) ;;
    esac
    printf '%-36s %8.3f s   ours / theirs = %.2f\n' "$name" "$t" "$(awk -v a="$ours" -v b="$t" 'BEGIN { print a / b }')"
  done
done
