#!/usr/bin/env bash
# Whole-file decoding speed of the MPEG video decoders over the software
# IDCT engine (m4vdec, own IDCT, pictures hashed) against ffmpeg on one
# thread with -cpuflags 0, on the same file in one run. Prints each
# decoder's best time of several runs and the ratio.
#   tools/bench/mpegv_compare.sh
# The clips, 640x360 and 10 s, are made here:
#   MPEG-1 video: two B-pictures between references, a key picture every 12.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target m4vdec >/dev/null
dec="$build/tools/m4vdec/m4vdec"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=(-f lavfi -i "testsrc2=size=640x360:rate=25" -t 10)

source "$(dirname "$0")/timing.sh"
best() { best_time 5 "$@"; }

# compare LABEL FILE "OUR OPTIONS" "FFMPEG INPUT OPTIONS"
compare() {
  local label=$1 file=$2 ours_opts=$3 theirs_opts=$4 ours theirs
  echo "== $label: $(basename "$file") ($(stat -c %s "$file") bytes)"
  # shellcheck disable=SC2086
  ours=$(best "$dec" $ours_opts "$file")
  printf '%-36s %8.3f s\n' "velmora decoder (own IDCT)" "$ours"
  # shellcheck disable=SC2086
  theirs=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -cpuflags 0 $theirs_opts -i "$file" -f null -)
  printf '%-36s %8.3f s   ours / theirs = %.2f\n' "ffmpeg -threads 1 -cpuflags 0" "$theirs" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
}

m1v="$tmp/clip_640x360.m1v"
ffmpeg -v error -nostdin "${src[@]}" -c:v mpeg1video -bf 2 -g 12 -qscale:v 4 "$m1v"
compare "MPEG-1 video" "$m1v" "--mpeg1" "-c:v mpeg1video"
