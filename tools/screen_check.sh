#!/usr/bin/env bash
# The person's view of video on a Linux desktop: under a virtual X display
# (Xvfb) `velmora --play` shows tests/data/video_out/screen.mp4 (a still
# picture for 4 s) in its window; a screenshot of the whole display is
# taken with `import -window root` once the window shows it, the video's area
# is found as the box of non-black pixels inside the window, and it must
# match ffmpeg's decode of the picture (screen.png): normalised RMSE below
# 0.06 with both reduced to half the picture's size, as the output's
# nearest-neighbour scaling lands edges a pixel apart from any other.
#
#   tools/screen_check.sh [velmora binary [device profile]]
# A device profile (tests/data/devices/desktop-ddraw.device) runs the
# program as that device, e.g. with the DirectDraw library, whose overlay
# the window draws with SDL's renderer.
# Without a binary, the program is built first (as tools/run.sh builds it),
# before the display starts, so that no build time counts against the waits
# for the window. Needs xvfb, imagemagick and x11-utils
# (tools/install-deps.sh). Exit 0 on a match.
#
# The virtual display is an Xvfb of our own that picks a free display number
# itself (-displayfd) and tells it when it is ready: several checks at once
# on one machine never race for the same number (a lost race left a check
# without a display, so its window never appeared).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ] && [ -n "$1" ]; then
  run=("$1")
else
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" -j "$(nproc)" --target velmora
  run=("$root/build/release/app/velmora")
fi
work=$(mktemp -d)
. "$root/tools/lib/xvfb.sh"
cleanup() {
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT

export VELMORA_DATA_DIR=$work/data VELMORA_REGISTRY=$work/registry XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work
export SDL_AUDIODRIVER=dummy ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset SDL_VIDEODRIVER VELMORA_SCREEN VELMORA_VIDEO_OUT VELMORA_DEVICE
if [ $# -ge 2 ]; then
  VELMORA_DEVICE=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  export VELMORA_DEVICE
fi
mkdir -p "$work/data"

cat > "$work/inside.sh" <<'INNER'
set -u
"$@" --play "$FIXTURE" > "$WORK/play.log" 2>&1 &
player=$!
# Wait (up to 120 s on a loaded machine) for the window, then for the
# picture to be drawn.
for _ in $(seq 1 1200); do
  if xwininfo -root -tree | grep -q '"Velmora"'; then break; fi
  kill -0 $player 2>/dev/null || break
  sleep 0.1
done
geometry=$(xwininfo -name Velmora 2>/dev/null | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print w"x"h"+"x"+"y}')
# Screenshots until the window holds more than black (up to 60 s).
for _ in $(seq 1 120); do
  import -window root "$WORK/shot.png"
  box=$(convert "$WORK/shot.png" -crop "$geometry" +repage -fuzz 3% -format "%@" info: 2>/dev/null || true)
  case "$box" in 0x0*|"") sleep 0.5 ;; *) break ;; esac
done
echo "$geometry" > "$WORK/geometry"
# Closing the window (SDL turns SIGTERM into a quit) ends the play.
kill -TERM $player 2>/dev/null
for _ in $(seq 1 100); do kill -0 $player 2>/dev/null || break; sleep 0.1; done
if kill -0 $player 2>/dev/null; then
  echo "the player did not end when its window closed" >> "$WORK/play.log"
  kill -KILL $player
fi
wait $player 2>/dev/null || true
INNER
start_display_or_exit
FIXTURE=$root/tests/data/video_out/screen.mp4 WORK=$work bash "$work/inside.sh" "${run[@]}" || true

geometry=$(cat "$work/geometry" 2>/dev/null || true)
if [ -z "$geometry" ] || [ "$geometry" = "x++" ]; then
  echo "screen check: no window appeared"; cat "$work/play.log"; exit 1
fi
convert "$work/shot.png" -crop "$geometry" +repage "$work/window.png"
box=$(convert "$work/window.png" -fuzz 3% -format "%@" info:)
convert "$work/window.png" -crop "$box" +repage "$work/video.png"
size=$(convert "$work/video.png" -format "%wx%h" info:)
# Both at half the picture's size: the output's nearest-neighbour scaling
# lands edges a pixel apart from any reference scaling.
convert "$work/video.png" -resize '88x72!' "$work/video_small.png"
convert "$root/tests/data/video_out/screen.png" -resize '88x72!' "$work/reference.png"
error=$(compare -metric RMSE "$work/video_small.png" "$work/reference.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
echo "screen check: window $geometry, video $size at $box, normalised RMSE $error"
awk -v e="$error" 'BEGIN { exit !(e < 0.06) }'
