#!/usr/bin/env bash
# Whole-file MPEG audio decoding speed: the player's engine (mpadec) against
# mpg123 (its default and its generic decoder) and ffmpeg on one thread, on
# the same files, in one run. Every decoder writes 16-bit PCM to /dev/null;
# ours is also timed without writing, to show that the tool's output is a
# small part of its time. The decoders take turns, round after round (7 by
# default, ROUNDS=n to change), and each one's best processor time (user
# plus system) counts, so that a busy machine slows them alike.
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
rounds=${ROUNDS:-7}
names=("velmora engine" "  without writing" "mpg123" "mpg123 --cpu generic" "ffmpeg -threads 1")
run() {
  case $1 in
    0) "$mpadec" --raw "$2" /dev/null ;;
    1) "$mpadec" --null "$2" ;;
    2) mpg123 -q -s "$2" ;;
    3) mpg123 -q --cpu generic -s "$2" ;;
    4) ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i "$2" -f s16le -y /dev/null ;;
  esac
}

for f in "${files[@]}"; do
  echo "== $(basename "$f") ($(stat -c %s "$f") bytes, best processor time of $rounds rounds)"
  best=()
  for ((r = 0; r < rounds; ++r)); do
    for ((d = 0; d < ${#names[@]}; ++d)); do
      t=$(cpu_time run "$d" "$f")
      if [[ -z "${best[d]:-}" ]] || awk -v t="$t" -v b="${best[d]}" 'BEGIN { exit !(t < b) }'; then best[d]=$t; fi
    done
  done
  ours=${best[0]}
  printf '%-28s %8.3f s\n' "${names[0]}" "$ours"
  printf '%-28s %8.3f s   output share %.0f %%\n' "${names[1]}" "${best[1]}" \
    "$(awk -v a="$ours" -v b="${best[1]}" 'BEGIN { print (a > b ? 100 * (a - b) / a : 0) }')"
  for d in 2 3 4; do
    printf '%-28s %8.3f s   ours / theirs = %.2f\n' "${names[d]}" "${best[d]}" \
      "$(awk -v a="$ours" -v b="${best[d]}" 'BEGIN { print a / b }')"
  done
done
