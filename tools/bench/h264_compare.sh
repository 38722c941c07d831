#!/usr/bin/env bash
# H.264 decoding speed for work on the decoder, decoding against decoding:
# our decoder (avcprobe --null: pictures decoded and dropped) with this
# processor's kernels and with the portable ones (VELMORA_CPU_FLAGS=none),
# libavcodec on one thread through avdecode with its SIMD kernels and with
# its C code, and, with -B, a second avcprobe (another build: the decoder
# before a change), the decoders taking turns run after run (each round
# starting with the next one). Each figure is processor time (user + sys)
# of a whole run less that of a run on the file's one-second cut (the
# start-up). Printed are, for each decoder, the
# median of RUNS such figures and the medians of its ratios to libavcodec
# SIMD and to our decoder taken within each round (the decoders of one
# round run back to back, so they share most of what other work on the
# machine costs them; with -B the second ratio compares the two builds).
#   tools/bench/h264_compare.sh [-n RUNS] [-b BUILD] [-B AVCPROBE [-o]] [-c CPU] [FILE.264 ...]
# -o times only our decoder and the other build (no libavcodec), the
# ratios then taken to the other build. -c runs every decoder on processor
# CPU (taskset): on a virtual machine whose processors the host loads
# unevenly, a run's speed depends on where it lands. RUNS defaults to 7;
# BUILD to build/rel (configured there as Release with the benchmarks when
# it is not, and built). Without files: the grainy High
# profile CABAC and Baseline inputs of tools/bench/inputs.sh in
# BUILD/bench-inputs (made there when missing). A file's cut is its .1s
# twin beside it (NAME.1s.264) where there is one, else its first second
# copied out by ffmpeg.
set -euo pipefail
runs=7 other="" only="" pin=()
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/rel
while getopts n:b:B:oc: option; do
  case $option in
    c) pin=(taskset -c "$OPTARG") ;;
    n) runs=$OPTARG ;;
    b) build=$OPTARG ;;
    B) other=$OPTARG ;;
    o) only=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
command -v ffmpeg >/dev/null || { echo "h264_compare: ffmpeg is missing (tools/install-deps.sh --dev)" >&2; exit 1; }
[[ -z $other || -x $other ]] || { echo "h264_compare: $other is not a program" >&2; exit 1; }
[[ -z $only || -n $other ]] || { echo "h264_compare: -o compares two builds: give the other with -B" >&2; exit 2; }
grep -q '^VELMORA_BENCH:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target avcprobe avdecode >/dev/null
probe=$build/tools/h264/avcprobe
avdecode=$build/tools/bench/avdecode

files=("$@")
if ((${#files[@]} == 0)); then
  inputs=$build/bench-inputs
  [[ -f $inputs/h264_high.264 && -f $inputs/h264_baseline.264 ]] || "$root/tools/bench/inputs.sh" "$inputs"
  files=("$inputs/h264_high.264" "$inputs/h264_baseline.264")
fi

source "$(dirname "$0")/timing.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The decoders: label and command (FILE stands for the input).
sides=("velmora|$probe --null FILE" "velmora portable|env VELMORA_CPU_FLAGS=none $probe --null FILE")
[[ -n $other ]] && sides+=("other avcprobe|$other --null FILE")
if [[ -n $only ]]; then
  sides=("velmora|$probe --null FILE" "other avcprobe|$other --null FILE")
  reference=1  # the other build
else
  sides+=("lavc SIMD|$avdecode FILE" "lavc C|$avdecode --c FILE")
  reference=$((${#sides[@]} - 2))  # lavc SIMD
fi

for file in "${files[@]}"; do
  cut=${file%.*}.1s.${file##*.}
  if [[ ! -f $cut ]]; then
    cut=$tmp/first_second.264
    ffmpeg -v error -nostdin -y -i "$file" -t 1 -c copy -f h264 "$cut"
  fi
  declare -a times=() ratios=() ours=()
  for ((r = 0; r < runs; ++r)); do
    # Each round starts with the next decoder, so that none always runs
    # first or after the same one.
    round=()
    for ((j = 0; j < ${#sides[@]}; ++j)); do
      i=$(((j + r) % ${#sides[@]}))
      cmd=${sides[i]#*|}
      whole=$(cpu_time "${pin[@]}" ${cmd//FILE/$file})
      start=$(cpu_time "${pin[@]}" ${cmd//FILE/$cut})
      round[i]=$(awk -v a="$whole" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
    done
    for i in "${!sides[@]}"; do
      times[i]+="${round[i]} "
      ratios[i]+="$(awk -v a="${round[i]}" -v b="${round[reference]}" 'BEGIN { if (b > 0) printf "%.4f", a / b }') "
      ours[i]+="$(awk -v a="${round[i]}" -v b="${round[0]}" 'BEGIN { if (b > 0) printf "%.4f", a / b }') "
    done
  done
  echo "== $(basename "$file") ($(stat -c %s "$file") bytes): processor seconds less start-up, medians of $runs"
  printf '%-20s %9s %22s %20s\n' decoder seconds "/ ${sides[reference]%%|*} per round" "/ velmora per round"
  for i in "${!sides[@]}"; do
    printf '%-20s %9.3f %22.3f %20.3f\n' "${sides[i]%%|*}" "$(tr ' ' '\n' <<<"${times[i]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${ratios[i]}" | grep . | median)" "$(tr ' ' '\n' <<<"${ours[i]}" | grep . | median)"
  done
  unset times ratios ours
done
