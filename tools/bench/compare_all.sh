#!/usr/bin/env bash
# Decoding speed of every decoder side by side with the reference decoders,
# decoding against decoding: ours (the developer tools with --null: decoding
# only, the input read a block at a time), libavcodec through avdecode (this
# folder's program: demuxes and decodes on one thread and drops the frames)
# with its C code (--c) and with its SIMD kernels, and mpg123 -t for MP3.
# Every figure is processor time (user + sys) of a whole run less that of a
# run on the file's one-second cut (start-up, the libraries loaded
# included), the median of RUNS such pairs. The inputs are made by
# tools/bench/inputs.sh (SECONDS of grainy, moving H.264 video, three times
# that of the other video kinds, AUDIO_SECONDS of sound) in the build's
# folder; the decoders take turns, run after run, so that a busy machine
# slows them alike.
#   tools/bench/compare_all.sh [-n RUNS] [-s SECONDS] [-a AUDIO_SECONDS] [-b BUILD] [-r ROWS]
# RUNS defaults to 7 (-n 1 for a quick look), SECONDS to 60, AUDIO_SECONDS
# to 1800, BUILD to build/rel (configured here as Release with the
# benchmarks, and built); ROWS, a regular expression, keeps the rows whose
# name matches (e.g. -r 'AAC|High'). Prints each decoder's decoding and
# start-up times, then the table.
set -euo pipefail
runs=7 seconds=60 audio_seconds=1800 only=.
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/rel
while getopts n:s:a:b:r: option; do
  case $option in
    n) runs=$OPTARG ;;
    s) seconds=$OPTARG ;;
    a) audio_seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    r) only=$OPTARG ;;
    *) exit 2 ;;
  esac
done
for tool in ffmpeg x264 lame mpg123; do
  command -v "$tool" >/dev/null || { echo "compare_all: $tool is missing (tools/install-deps.sh --dev)" >&2; exit 1; }
done
grep -q '^VELMORA_BENCH:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target avcprobe m4vdec wmadec aacdec mpadec avdecode >/dev/null
inputs=$build/bench-inputs
"$root/tools/bench/inputs.sh" "$inputs" "$seconds" "$audio_seconds"
tools=$build/tools
source "$(dirname "$0")/timing.sh"
avdecode=$tools/bench/avdecode

# The rows: name, goal, input (the cut has .1s before the extension), our
# command, the other reference's name and command (FILE stands for the
# input, SAMPLES for the .samples beside an .avi).
rows=(
  "H.264 High CABAC 1008x560|<= 0.85 of SIMD|h264_high.264|$tools/h264/avcprobe --null FILE||"
  "H.264 Baseline 640x480|<= 0.9 of SIMD|h264_baseline.264|$tools/h264/avcprobe --null FILE||"
  "MPEG-4 ASP, B-pictures 640x360|<= 1.0 of SIMD|mpeg4_asp.m4v|$tools/m4vdec/m4vdec --null FILE||"
  "MS-MPEG4 v3 640x360|<= 1.0 of SIMD|msmpeg4v3.avi|$tools/m4vdec/m4vdec --null --msv3 640x360 SAMPLES||"
  "MPEG-1 video 640x360|<= 1.0 of SIMD|mpeg1.m1v|$tools/m4vdec/m4vdec --null --mpeg1 FILE||"
  "Motion JPEG 640x360|<= 1.0 of SIMD|mjpeg.avi|$tools/m4vdec/m4vdec --null --mjpeg 640x360 SAMPLES||"
  "WMA v2 128k|<= 1.0 of C|wma2.asf|$tools/wmadec/wmadec --null FILE||"
  "AAC-LC 128k|<= 1.0 of SIMD|aac_lc.aac|$tools/aacdec/aacdec --null FILE||"
  "MP3 192k|<= 1.0 of mpg123 SIMD|mp3.mp3|$tools/mpadec/mpadec --null FILE|mpg123|mpg123 -q -t FILE"
)

# command TEMPLATE INPUT: the template with FILE (and SAMPLES, the .samples
# beside an .avi) replaced.
command_for() {
  local c=${1//SAMPLES/${2%.avi}.samples}
  echo "${c//FILE/$2}"
}
cut_of() { echo "${1%.*}.1s.${1##*.}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "") printf "%.2f", a / b; else printf "-" }'; }

table=()
echo "Processor seconds (user + sys), medians of $runs; start-up = the run on the one-second cut"
printf '%-32s %-12s %9s %9s\n' "work" "decoder" "decoding" "start-up"
for row in "${rows[@]}"; do
  IFS='|' read -r name goal input ours othername other <<<"$row"
  [[ $name =~ $only ]] || continue
  file=$inputs/$input
  cut=$(cut_of "$file")
  # side CMD...: one whole run less one run on the cut, for each side, RUNS
  # times in turn; then the medians of the differences and of the cuts.
  declare -A diffs=() starts=()
  sides=(ours ffc ffsimd)
  [[ -n $other ]] && sides+=(other)
  for ((r = 0; r < runs; ++r)); do
    for side in "${sides[@]}"; do
      case $side in
        ours) whole=$(cpu_time $(command_for "$ours" "$file")); start=$(cpu_time $(command_for "$ours" "$cut")) ;;
        ffc) whole=$(cpu_time "$avdecode" --c "$file"); start=$(cpu_time "$avdecode" --c "$cut") ;;
        ffsimd) whole=$(cpu_time "$avdecode" "$file"); start=$(cpu_time "$avdecode" "$cut") ;;
        other) whole=$(cpu_time $(command_for "$other" "$file")); start=$(cpu_time $(command_for "$other" "$cut")) ;;
      esac
      diffs[$side]+="$(sub "$whole" "$start") "
      starts[$side]+="$start "
    done
  done
  declare -A t=()
  for side in "${sides[@]}"; do
    t[$side]=$(tr ' ' '\n' <<<"${diffs[$side]}" | grep . | median)
    s=$(tr ' ' '\n' <<<"${starts[$side]}" | grep . | median)
    case $side in
      ours) label=velmora ;;
      ffc) label="lavc C" ;;
      ffsimd) label="lavc SIMD" ;;
      other) label=$othername ;;
    esac
    printf '%-32s %-12s %9.3f %9.3f\n' "$name" "$label" "${t[$side]}" "$s"
  done
  other_cell="-"
  [[ -n $other ]] && other_cell="$(ratio "${t[ours]}" "${t[other]}") of $othername"
  table+=("| $name | $(ratio "${t[ours]}" "${t[ffc]}") | $(ratio "${t[ours]}" "${t[ffsimd]}") | $other_cell | $goal |")
  unset diffs starts t
done
echo
echo "| Work | ours / libavcodec C | ours / libavcodec SIMD | ours / other reference | Goal |"
echo "|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
