#!/usr/bin/env bash
# Whole-file MPEG audio decoding speed: the player's engine (mpadec) against
# mpg123 (its default and its generic decoder) and ffmpeg on one thread, on
# the same files, in one run. Prints each decoder's best time of several runs
# and its ratio to ours. Every decoder writes 16-bit PCM to /dev/null; ours is
# also timed without writing, to show that the tool's output is a small part
# of its time.
#   tools/bench/mpa_compare.sh [file.mp3 ...]
# Without files, a 60-second stereo MP3 (44.1 kHz, 192 kbit/s joint stereo)
# and a Layer II file are made with lame and ffmpeg from a test signal.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target mpadec >/dev/null
mpadec="$build/tools/mpadec/mpadec"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

files=("$@")
if ((${#files[@]} == 0)); then
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "aevalsrc=exprs=0.3*sin(2*PI*(200+40*t)*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*330*t)+0.1*(random(1)-0.5):s=44100:d=60" \
    -c:a pcm_s16le "$tmp/signal.wav"
  lame --quiet -m j -b 192 "$tmp/signal.wav" "$tmp/layer3.mp3"
  ffmpeg -hide_banner -loglevel error -nostdin -i "$tmp/signal.wav" -c:a mp2 -b:a 256k -f mp2 "$tmp/layer2.mp2"
  files=("$tmp/layer3.mp3" "$tmp/layer2.mp2")
fi

source "$(dirname "$0")/timing.sh"
best() { best_time 5 "$@"; }

for f in "${files[@]}"; do
  echo "== $(basename "$f") ($(stat -c %s "$f") bytes)"
  ours=$(best "$mpadec" --raw "$f" /dev/null)
  decoding=$(best "$mpadec" --null "$f")
  printf '%-28s %8.3f s\n' "velmora engine" "$ours"
  printf '%-28s %8.3f s   output share %.0f %%\n' "  without writing" "$decoding" \
    "$(awk -v a="$ours" -v b="$decoding" 'BEGIN { print (a > b ? 100 * (a - b) / a : 0) }')"
  for name in mpg123 "mpg123 --cpu generic" "ffmpeg -threads 1"; do
    case "$name" in
      mpg123) t=$(best mpg123 -q -s "$f") ;;
      "mpg123 --cpu generic") t=$(best mpg123 -q --cpu generic -s "$f") ;;
      *) t=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i "$f" -f s16le -y /dev/null) ;;
    esac
    printf '%-28s %8.3f s   ours / theirs = %.2f\n' "$name" "$t" "$(awk -v a="$ours" -v b="$t" 'BEGIN { print a / b }')"
  done
done
