#!/usr/bin/env bash
# Whole-file decoding speed of the MPEG video decoders against ffmpeg on one
# thread with -cpuflags 0 (and with its optimised kernels), on the same
# file in one run. Prints each decoder's best time of several runs and the
# ratios.
#   tools/bench/mpegv_compare.sh
# Clips of 640x360, 10 s, are made here:
#   MS-MPEG4 v3 (DIV3 in AVI): the MP43 decoder over the software IDCT
#   engine with its own IDCT (tools/m4vdec --msv3, pictures hashed).
#   MPEG-1 video: two B-pictures between references, a key picture every 12
#   (tools/m4vdec --mpeg1).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target m4vdec >/dev/null
m4vdec="$build/tools/m4vdec/m4vdec"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "$0")/timing.sh"
best() { best_time 5 "$@"; }
src=(-f lavfi -i "testsrc2=size=640x360:rate=25" -t 10)

# compare LABEL FILE OURS... -- FFMPEG_INPUT_ARGS...
compare() {
  local label=$1 file=$2
  shift 2
  local ours=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  echo "== $label: $(basename "$file") ($(stat -c %s "$file") bytes)"
  local t_ours
  t_ours=$(best "${ours[@]}")
  printf '%-36s %8.3f s\n' "velmora decoder (own IDCT)" "$t_ours"
  local t
  t=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -cpuflags 0 "$@" -f null -)
  printf '%-36s %8.3f s   ours / theirs = %.2f\n' "ffmpeg -threads 1 -cpuflags 0" "$t" \
    "$(awk -v a="$t_ours" -v b="$t" 'BEGIN { print a / b }')"
  t=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 "$@" -f null -)
  printf '%-36s %8.3f s   ours / theirs = %.2f\n' "ffmpeg -threads 1" "$t" \
    "$(awk -v a="$t_ours" -v b="$t" 'BEGIN { print a / b }')"
}

# MS-MPEG4 v3.
ffmpeg -v error -nostdin "${src[@]}" -c:v msmpeg4 -qscale:v 4 -qmax 24 -vtag DIV3 "$tmp/clip_640x360.avi"
python3 "$root/tools/fixtures/avi_video_samples.py" "$tmp/clip_640x360.avi" "$tmp/clip_640x360.samples"
compare "MS-MPEG4 v3" "$tmp/clip_640x360.avi" "$m4vdec" --msv3 640x360 "$tmp/clip_640x360.samples" -- \
  -c:v msmpeg4 -i "$tmp/clip_640x360.avi"

# MPEG-1 video.
ffmpeg -v error -nostdin "${src[@]}" -c:v mpeg1video -bf 2 -g 12 -qscale:v 4 "$tmp/clip_640x360.m1v"
compare "MPEG-1 video" "$tmp/clip_640x360.m1v" "$m4vdec" --mpeg1 "$tmp/clip_640x360.m1v" -- \
  -c:v mpeg1video -i "$tmp/clip_640x360.m1v"
