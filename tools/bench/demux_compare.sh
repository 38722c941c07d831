#!/usr/bin/env bash
# Reads the same container file with our readers (tools/demux --bench, the
# player's choice of reader) and with `ffmpeg -map 0 -c copy -f null` in one
# run and prints each one's time and the ratio. Any container the player
# reads will do.
#   tools/bench/demux_compare.sh [FILE | --mkv | --ogg] [REPEAT]
# Without a file, 60 s of 640x360 H.264 and AAC in MP4 is made by
# tools/fixtures/mp4_fixtures.sh; with --mkv, mkvmerge puts the same into
# Matroska; with --ogg, ffmpeg makes 60 s of Vorbis in Ogg and 60 s of
# 640x360 Theora with Vorbis, and both are compared. Each is run REPEAT
# times (default 5) and the best time counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target demux >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=${1:-}
repeat=${2:-5}
files=("$file")
if [[ -z "$file" || "$file" == --mkv ]]; then
  kind=$file
  files=("$tmp/bench.mp4")
  "$root/tools/fixtures/mp4_fixtures.sh" --bench "${files[0]}"
  if [[ "$kind" == --mkv ]]; then
    mkvmerge -q -o "$tmp/bench.mkv" "${files[0]}"
    files=("$tmp/bench.mkv")
  fi
elif [[ "$file" == --ogg ]]; then
  files=("$tmp/bench.ogg" "$tmp/bench.ogv")
  ffmpeg -v error -y -f lavfi -i "sine=f=440:r=44100:d=60" -ac 2 -c:a libvorbis -q:a 4 "${files[0]}"
  ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:d=60 -f lavfi -i "sine=f=440:r=44100:d=60" \
    -c:v libtheora -q:v 6 -c:a libvorbis -q:a 4 "${files[1]}"
fi

source "$(dirname "$0")/timing.sh"
best() { best_time "$repeat" "$@"; }

for file in "${files[@]}"; do
  [[ -r "$file" ]] || { echo "demux_compare: cannot read $file" >&2; exit 2; }
  # Our reader must take the file whole, or the times say nothing.
  inside=$("$build/tools/demux/demux" --bench "$file")
  ours=$(best "$build/tools/demux/demux" --bench "$file")
  ffmpeg_t=$(best ffmpeg -v error -i "$file" -map 0 -c copy -f null -)
  printf 'file: %s (%s bytes)\n' "$file" "$(stat -c %s "$file")"
  printf 'demux   %.3f s\nffmpeg  %.3f s (-c copy -f null)\n' "$ours" "$ffmpeg_t"
  printf 'demux inside: %s\n' "$inside"
  printf 'ratio demux/ffmpeg %.2f\n' "$(echo "$ours / $ffmpeg_t" | bc -l)"
done
