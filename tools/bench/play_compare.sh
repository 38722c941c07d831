#!/usr/bin/env bash
# Free-running playback against decoding alone: `velmora --play` with the
# test device running free (VELMORA_AUDIO_OUT, no pace) should take about
# as long as the engine's decoder on the same file, plus the writes. Both
# wall and processor time are printed; the player's start-up (a run on the
# first second of the same signal) is subtracted from its times.
#   tools/bench/play_compare.sh [SECONDS]
# Raw MP3 and ADTS AAC files of SECONDS (default 24) are made with lame and
# ffmpeg from a test signal; each figure is the best of 5 runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target velmora mpadec aacdec >/dev/null
seconds=${1:-24}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data

signal() {
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "aevalsrc=exprs=0.3*sin(2*PI*(200+40*t)*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*330*t):s=44100:d=$1" \
    -c:a pcm_s16le -y "$2"
}
signal "$seconds" "$tmp/long.wav"
signal 1 "$tmp/short.wav"
for n in long short; do
  lame --quiet -b 192 "$tmp/$n.wav" "$tmp/$n.mp3"
  ffmpeg -hide_banner -loglevel error -nostdin -i "$tmp/$n.wav" -c:a aac -b:a 128k -f adts -y "$tmp/$n.aac"
done

source "$(dirname "$0")/timing.sh"
play() { VELMORA_AUDIO_OUT="$tmp/out.wav" VELMORA_SCREEN=headless "$build/app/velmora" --play "$1"; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

for kind in mp3 aac; do
  decoder=("$build/tools/mpadec/mpadec" --null)
  [[ $kind == aac ]] && decoder=("$build/tools/aacdec/aacdec" --null)
  wall=$(sub "$(best_time 5 play "$tmp/long.$kind")" "$(best_time 5 play "$tmp/short.$kind")")
  cpu=$(sub "$(best_cpu_time 5 play "$tmp/long.$kind")" "$(best_cpu_time 5 play "$tmp/short.$kind")")
  dec_wall=$(best_time 5 "${decoder[@]}" "$tmp/long.$kind")
  dec_cpu=$(best_cpu_time 5 "${decoder[@]}" "$tmp/long.$kind")
  printf '%s, %s s: --play %s s wall, %s s cpu (start-up subtracted); decoder %s s wall, %s s cpu; ' \
    "$kind" "$seconds" "$wall" "$cpu" "$dec_wall" "$dec_cpu"
  printf 'ratio wall %s, cpu %s\n' "$(ratio "$wall" "$dec_wall")" "$(ratio "$cpu" "$dec_cpu")"
done
