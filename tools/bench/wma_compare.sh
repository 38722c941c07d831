#!/usr/bin/env bash
# Whole-file WMA decoding speed: the player's engine (wmadec, output to
# /dev/null) against ffmpeg on one thread, with and without its CPU-specific
# code. Processor time (user + system); ffmpeg's figure is its own
# -benchmark count, which leaves out its start-up (loading its libraries).
# Every run decodes the file LOOPS times (wmadec --repeat, ffmpeg
# -stream_loop) so that the figures stand above the clock's granularity;
# prints the median of RUNS runs of each, per decode of the file, and the
# ratios.
#   tools/bench/wma_compare.sh [FILE.wma] [RUNS] [LOOPS]
# Without a file, a 60-second stereo stream (44.1 kHz, 128 kbit/s, version 2)
# is made with ffmpeg from a test signal. WMADEC_BEFORE=path/to/wmadec adds
# another build of the tool (an earlier revision, say) to the table.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target wmadec >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=${1:-}
runs=${2:-5}
loops=${3:-10}
if [[ -z "$file" ]]; then
  file=$tmp/bench.wma
  ffmpeg -v error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*(200+40*t)*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*330*t)+0.1*(random(1)-0.5):s=44100:d=60" \
    -c:a wmav2 -b:a 128k "$file"
fi

source "$(dirname "$0")/timing.sh"

# median N command...: the median processor time of N runs of a command
# (measured by the function named in $measure).
median() {
  local runs=$1
  shift
  for ((i = 0; i < runs; ++i)); do "$measure" "$@"; done | sort -g |
    awk -v n="$loops" '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] / n }'
}
# ffmpeg's own count of its decoding: utime + stime of -benchmark.
ffmpeg_time() {
  ffmpeg -hide_banner -nostdin -benchmark -threads 1 "$@" -stream_loop $((loops - 1)) -i "$file" -f null - 2>&1 |
    sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }'
}

measure=cpu_time
ours=$(median "$runs" "$build/tools/wmadec/wmadec" --repeat "$loops" --raw "$file" /dev/null)
before=""
if [[ -n "${WMADEC_BEFORE:-}" ]]; then before=$(median "$runs" "$WMADEC_BEFORE" --repeat "$loops" --raw "$file" /dev/null); fi
measure=ffmpeg_time
ff_c=$(median "$runs" -cpuflags 0)
ff_simd=$(median "$runs")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'file: %s\nmedian of %s runs of processor time, per decode of the file\n' "$file" "$runs"
printf '%-28s %7.3f s\n' "wmadec" "$ours"
if [[ -n "$before" ]]; then
  printf '%-28s %7.3f s  (this build %s x faster)\n' "wmadec before" "$before" "$(ratio "$before" "$ours")"
fi
printf '%-28s %7.3f s\n' "ffmpeg -cpuflags 0" "$ff_c" "ffmpeg" "$ff_simd"
printf 'ratio wmadec / ffmpeg C     %s\n' "$(ratio "$ours" "$ff_c")"
printf 'ratio wmadec / ffmpeg SIMD  %s\n' "$(ratio "$ours" "$ff_simd")"
