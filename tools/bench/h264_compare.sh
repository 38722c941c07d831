#!/usr/bin/env bash
# Whole-file H.264 decoding speed: the player's decoder (avcprobe, pictures
# handed out and dropped) with the best kernel set of this processor and
# with the portable kernels (VELMORA_CPU_FLAGS=0), against ffmpeg on one
# thread with its optimised kernels and with -cpuflags 0.
#   tools/bench/h264_compare.sh [-n RUNS] [file.264 ...]
# Prints for each file and decoder the median processor time (user + sys)
# of RUNS runs (default 5) and the ratio of ours to ffmpeg's. Start-up is
# taken out on both sides: ours is the time of the whole run less that of
# a run on the file's first second; ffmpeg's is its own -benchmark figure
# (the decoding alone), so its 0.7 s of loading libraries does not count.
# Without files, two 32-second streams are made here by x264 from a
# synthetic source: High profile CABAC at 1008x560 (B pyramid, 8x8
# transform, weighted prediction, four references) and Baseline at
# 640x480.
set -euo pipefail
runs=5
if [[ ${1:-} == -n ]]; then
  runs=$2
  shift 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target avcprobe >/dev/null
probe="$build/tools/h264/avcprobe"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=("$@")
if ((${#files[@]} == 0)); then
  make_stream() {  # name size x264 options...
    local name=$1 size=$2
    shift 2
    ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=$size:rate=25" -t 32 -pix_fmt yuv420p -f yuv4mpegpipe - |
      x264 --quiet --no-progress --threads 1 --demuxer y4m --preset medium --crf 23 "$@" -o "$tmp/$name" - 2>/dev/null
    files+=("$tmp/$name")
  }
  make_stream high_1008x560.264 1008x560 --profile high --bframes 3 --b-pyramid normal --8x8dct --weightp 2 --ref 4
  make_stream baseline_640x480.264 640x480 --profile baseline --ref 3
fi

source "$(dirname "$0")/timing.sh"

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ours FILE FIRST_SECOND [env...]: median processor time of the decoding
ours() {
  local file=$1 first=$2 whole start
  shift 2
  for ((i = 0; i < runs; ++i)); do
    whole=$(cpu_time env "$@" "$probe" --no-trace "$file")
    start=$(cpu_time env "$@" "$probe" --no-trace "$first")
    awk -v a="$whole" -v b="$start" 'BEGIN { print a - b }'
  done | median
}

# theirs FILE [ffmpeg options...]: median of ffmpeg's own user + sys time
theirs() {
  local file=$1
  shift
  for ((i = 0; i < runs; ++i)); do
    ffmpeg -hide_banner -nostdin -benchmark -threads 1 "$@" -i "$file" -f null - 2>&1 |
      awk '/bench: utime/ { u = $2; s = $3; sub("utime=", "", u); sub("s", "", u); sub("stime=", "", s); sub("s", "", s); print u + s }'
  done | median
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

for f in "${files[@]}"; do
  first="$tmp/first_second.264"
  ffmpeg -v error -nostdin -i "$f" -t 1 -c copy -f h264 -y "$first"
  echo "== $(basename "$f") ($(stat -c %s "$f") bytes), medians of $runs, processor seconds"
  best=$(ours "$f" "$first")
  portable=$(ours "$f" "$first" VELMORA_CPU_FLAGS=0)
  simd=$(theirs "$f")
  plain=$(theirs "$f" -cpuflags 0)
  printf '%-34s %8.3f\n' "velmora, best kernel set" "$best" "velmora, portable kernels" "$portable" \
    "ffmpeg -threads 1" "$simd" "ffmpeg -threads 1 -cpuflags 0" "$plain"
  printf 'ours / ffmpeg with SIMD: best %s, portable %s;  ours / ffmpeg C: best %s, portable %s\n' \
    "$(ratio "$best" "$simd")" "$(ratio "$portable" "$simd")" "$(ratio "$best" "$plain")" "$(ratio "$portable" "$plain")"
done
