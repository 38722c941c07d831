#!/usr/bin/env bash
# Per-frame YUV to RGB conversion speed: the blitter's routines on this host
# (bench_blit: the portable twins off ARM) against ffmpeg's scaler on its C
# path (-cpuflags 0), 640x360 planar 4:2:0 into RGB 5:6:5 and 32-bit RGB.
# ffmpeg's time per frame is that of reading and converting the frames less
# that of reading them without conversion, each the best of several runs.
# Prints both times and the ratio ours / theirs. No claims from qemu: run
# on the machine whose speed is in question.
#   tools/bench/blit_compare.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build" --target bench_blit >/dev/null
bench=$(find "$build" -name bench_blit -type f -executable | head -1)

source "$(dirname "$0")/timing.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
frames=300
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=25" -frames:v $frames -pix_fmt yuv420p \
  -f rawvideo "$tmp/in.yuv"

# Our microseconds per frame, from the benchmark's JSON.
ours() {
  "$bench" --benchmark_filter="^$1\$" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(min(b["real_time"] for b in d["benchmarks"] if b.get("aggregate_name") in ("median","mean")))'
}
theirs() {  # pixel format: microseconds per frame
  local read conv
  read=$(best_time 5 ffmpeg -hide_banner -nostdin -threads 1 -cpuflags 0 -f rawvideo -pix_fmt yuv420p -s 640x360 \
    -i "$tmp/in.yuv" -f null -)
  conv=$(best_time 5 ffmpeg -hide_banner -nostdin -threads 1 -cpuflags 0 -f rawvideo -pix_fmt yuv420p -s 640x360 \
    -i "$tmp/in.yuv" -vf scale -pix_fmt "$1" -f null -)
  awk -v a="$conv" -v b="$read" -v n=$frames 'BEGIN { v = (a - b) * 1e6 / n; if (v < 1) v = 1; print v }'
}

for pair in "BM_Yuv420ToRgb565 rgb565le" "BM_Yuv420ToRgb32 bgra"; do
  set -- $pair
  o=$(ours "$1")
  t=$(theirs "$2")
  printf '%-28s ours %8.1f us/frame   ffmpeg -cpuflags 0 %s %8.1f us/frame   ours / theirs = %.2f\n' \
    "$1" "$o" "$2" "$t" "$(awk -v a="$o" -v b="$t" 'BEGIN { print a / b }')"
done
