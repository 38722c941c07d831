#!/usr/bin/env bash
# The player's own cost: a free-running `velmora --play` into a WAV file
# (VELMORA_AUDIO_OUT, no pace) against decoding alone.
#   MP3:    --play into a file against `mpadec --null` (the same decoder,
#           nothing written): the player's overhead over its decoder.
#   Vorbis: --play into a file against `oggdec -o FILE` (which also
#           writes a WAV file), split into the player's part (--play
#           against tremordec, Tremor, the library it decodes with, alone
#           through its own file layer writing the same WAV file) and the
#           library's (tremordec against oggdec).
# Processor time (user + system) of each run; the player's start-up is
# subtracted (a run on the first second of the same stream), runs of the
# two sides interleaved (ours, peer, peer, ours, ...), medians of RUNS
# (default 7), and the median of the rounds' ratios (a round's two sides
# run back to back and share most of what other work on the machine costs
# them). The output file is removed before every run, so no run pays
# for truncating the last one's. Inputs are made by ffmpeg, lame and oggenc
# from a music-like signal in build/bench-play (kept between runs).
#   tools/bench/play_compare.sh [-n RUNS] [-s SECONDS] [-b BUILD] [-c CPU]
# BUILD defaults to build/rel (Release, configured here when missing); give
# build/release for the build tools/run.sh makes. -c runs everything on
# processor CPU (taskset; the player's threads then share it), for a
# virtual machine whose processors the host loads unevenly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=7
seconds=600
build=$root/build/rel
while getopts n:s:b:c: option; do
  case $option in
    c) taskset -pc "$OPTARG" $$ >/dev/null ;;  # the runs inherit it
    n) runs=$OPTARG ;;
    s) seconds=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    *) exit 2 ;;
  esac
done
[[ -f "$build/CMakeCache.txt" ]] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
grep -q '^VELMORA_BENCH:BOOL=ON$' "$build/CMakeCache.txt" || cmake -S "$root" -B "$build" -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target velmora mpadec tremordec >/dev/null
data=$root/build/bench-play
mkdir -p "$data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/runtime"
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/runtime

# Music-like sound: two gliding tones over noise.
make_inputs() {
  local long=$data/music-$seconds
  [[ -f $long.ogg ]] && return
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "aevalsrc=exprs=0.3*sin(2*PI*(200+40*t)*t)+0.1*(random(0)-0.5)|0.3*sin(2*PI*330*t)+0.05*(random(0)-0.5):s=44100:d=$seconds" \
    -c:a pcm_s16le -y "$tmp/long.wav"
  ffmpeg -hide_banner -loglevel error -nostdin -i "$tmp/long.wav" -t 1 -c:a pcm_s16le -y "$tmp/short.wav"
  lame --quiet -b 192 "$tmp/long.wav" "$long.mp3"
  lame --quiet -b 192 "$tmp/short.wav" "$data/music-1.mp3"
  oggenc -Q -q 5 -o "$data/music-1.ogg" "$tmp/short.wav"
  oggenc -Q -q 5 -o "$long.ogg.part" "$tmp/long.wav"
  mv "$long.ogg.part" "$long.ogg"
}
make_inputs

# cpu command...: processor time of one run in seconds, its output file
# removed first.
cpu() {
  rm -f "$tmp/out.wav"
  local TIMEFORMAT='%3U %3S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); print a[1] + a[2] }'
}
play() { VELMORA_AUDIO_OUT="$tmp/out.wav" VELMORA_SCREEN=headless "$build/app/velmora" --play "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# row NAME LONG SHORT PEER...: the medians of the interleaved runs and
# their ratio; PEER runs on LONG (its start-up is not subtracted: the
# peers are small programs that start in a few milliseconds). The first
# side is the command `first` (default play, printed as --play).
first=play
row() {
  local name=$1 long=$2 short=$3
  shift 3
  local ours=() peers=() ratios=() i
  for ((i = 0; i < runs; ++i)); do
    # Every other round the peer goes first, so that neither side always
    # runs right after the other.
    ((i % 2)) && peers+=("$(cpu "$@" "$long")")
    ours+=("$(awk -v a="$(cpu "$first" "$long")" -v b="$(cpu "$first" "$short")" 'BEGIN { print a - b }')")
    ((i % 2)) || peers+=("$(cpu "$@" "$long")")
    ratios+=("$(awk -v a="${ours[i]}" -v b="${peers[i]}" 'BEGIN { print (b > 0 ? a / b : 0) }')")
  done
  local o p r
  o=$(printf '%s\n' "${ours[@]}" | median)
  p=$(printf '%s\n' "${peers[@]}" | median)
  r=$(printf '%s\n' "${ratios[@]}" | median)
  printf '%-44s %-6s %6.3f s   peer %6.3f s   ratio %.2f   per round %.2f\n' "$name" "${first/#play/--play}" "$o" "$p" \
    "$(awk -v a="$o" -v b="$p" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$r"
}

echo "processor time, $seconds s inputs, medians of $runs interleaved runs ($build)"
row "MP3 192k: --play vs mpadec --null" "$data/music-$seconds.mp3" "$data/music-1.mp3" \
  "$build/tools/mpadec/mpadec" --null
row "Vorbis q5: --play vs oggdec -o FILE" "$data/music-$seconds.ogg" "$data/music-1.ogg" \
  oggdec -Q -o "$tmp/out.wav"
row "Vorbis q5: --play vs tremordec -o FILE" "$data/music-$seconds.ogg" "$data/music-1.ogg" \
  "$build/tools/bench/tremordec" -o "$tmp/out.wav"
tremor() { "$build/tools/bench/tremordec" -o "$tmp/out.wav" "$1"; }
first=tremor row "Vorbis q5: tremordec vs oggdec, -o FILE" "$data/music-$seconds.ogg" "$data/music-1.ogg" \
  oggdec -Q -o "$tmp/out.wav"
