#!/usr/bin/env bash
# Whole-file H.264 decoding speed: the player's decoder (through avcprobe,
# pictures handed out and dropped) against ffmpeg on one thread, with its
# optimised kernels and with -cpuflags 0, on the same files in one run.
# Prints each decoder's best time of several runs and the ratios.
#   tools/bench/h264_compare.sh [file.264 ...]
# Without files, three CAVLC streams of the conformance set are timed (CIF,
# QCIF with many pictures, and 640x320 with B pictures), then a CABAC
# stream of the High profile at the decoder's widest size, 1008x560, made
# here by x264 from a synthetic source (B pyramid, 8x8 transform, weighted
# prediction, four references): ten seconds at 25 pictures per second.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target avcprobe >/dev/null
probe="$build/tools/h264/avcprobe"
conformance=${VELMORA_CONFORMANCE:-$root/../shared/conformance}/h264

files=("$@")
if ((${#files[@]} == 0)); then
  [[ -d $conformance ]] || {
    echo "conformance streams not found: $conformance (put ../shared beside the checkout or set VELMORA_CONFORMANCE)" >&2
    exit 1
  }
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  high="$tmp/high_1008x560.264"
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1008x560:rate=25" -t 10 -pix_fmt yuv420p -f yuv4mpegpipe - |
    x264 --quiet --no-progress --threads 1 --demuxer y4m --profile high --preset medium --crf 23 --bframes 3 \
      --b-pyramid normal --8x8dct --weightp 2 --ref 4 -o "$high" - 2>/dev/null
  files=("$conformance/CI1_FT_B.264" "$conformance/LS_SVA_D.264"
    "$conformance/Cisco_Men_whisper_640x320_CAVLC_Bframe_9.264" "$high")
fi

source "$(dirname "$0")/timing.sh"
best() { best_time 5 "$@"; }

for f in "${files[@]}"; do
  echo "== $(basename "$f") ($(stat -c %s "$f") bytes)"
  ours=$(best "$probe" --no-trace "$f")
  printf '%-30s %8.3f s\n' "velmora decoder" "$ours"
  for name in "ffmpeg -threads 1" "ffmpeg -threads 1 -cpuflags 0"; do
    case "$name" in
      *cpuflags*) t=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -cpuflags 0 -i "$f" -f null -) ;;
      *) t=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i "$f" -f null -) ;;
    esac
    printf '%-30s %8.3f s   ours / theirs = %.2f\n' "$name" "$t" "$(awk -v a="$ours" -v b="$t" 'BEGIN { print a / b }')"
  done
done
