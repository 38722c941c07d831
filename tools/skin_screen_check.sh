#!/usr/bin/env bash
# The person's view of the built-in skin on a Linux desktop: under a virtual
# X display (Xvfb), through SDL's X11 driver, `velmora --batch view_playing`
# starts with a fresh data folder and no file, as a 240 x 320 device (the
# skin's own art, texts and font: nothing of the machine's display
# settings); once its window shows
# more than black, a screenshot of the whole display is taken with
# `import -window root`, the window ("Velmora") is cut out of it and
# compared with the committed tests/data/ui/skin/xvfb_main.png by
# `compare -metric AE -fuzz 3%`: at most 2% of the window's pixels may
# differ (text edges follow the machine's font renderer). Without the
# golden the window is written there to be reviewed and committed (under
# CI=true that fails); tools/ui/update-goldens.sh rewrites it.
#
#   tools/skin_screen_check.sh [velmora binary]
# Without a binary the ASan build's program (build/asan/app/velmora) is
# built first. Needs xvfb, imagemagick and x11-utils
# (tools/install-deps.sh); without Xvfb the check is skipped, and fails
# under CI=true. Exit 0 on a match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v Xvfb >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "skin screen check: xvfb is missing"; exit 1; fi
  echo "skin screen check: skipped (no xvfb)"; exit 0
fi
if [ $# -ge 1 ] && [ -n "$1" ]; then
  program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$root/build/asan" -j 2 --target velmora
  program=$root/build/asan/app/velmora
fi
golden=$root/tests/data/ui/skin/xvfb_main.png
work=$(mktemp -d)
. "$root/tools/lib/xvfb.sh"
player=
trap end_check EXIT

export VELMORA_DATA_DIR=$work/data VELMORA_REGISTRY=$work/registry XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work
export XDG_DATA_HOME=$work/share VELMORA_AUDIO_OUT=$work/played.wav SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset SDL_VIDEODRIVER VELMORA_SCREEN VELMORA_VIDEO_OUT
mkdir -p "$work/data"
printf 'screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n' > "$work/small.device"
export VELMORA_DEVICE=$work/small.device

start_display_or_exit
"$program" --batch view_playing > "$work/run.log" 2>&1 &
player=$!
# The window, then up to 60 s for the skin to be painted in it.
if ! await_window; then
  echo "skin screen check: no window appeared"; cat "$work/run.log"; exit 1
fi
for _ in $(seq 1 120); do
  sleep 0.5
  import -window root "$work/shot.png"
  convert "$work/shot.png" -crop "$geometry" +repage "$work/window.png"
  colours=$(convert "$work/window.png" -format "%k" info:)
  if [ "$colours" -gt 8 ]; then break; fi
done
stop_player

if [ ! -f "$golden" ]; then
  mkdir -p "$(dirname "$golden")"
  cp "$work/window.png" "$golden"
  echo "skin screen check: no golden yet; the window was written to $golden: review it and commit it"
  [ "${CI:-}" != true ]
  exit
fi
read -r width height < <(convert "$work/window.png" -format "%w %h\n" info:)
differing=$(compare -metric AE -fuzz 3% "$work/window.png" "$golden" null: 2>&1 || true)
allowed=$((width * height / 50))
echo "skin screen check: window $geometry, $differing pixels differ from $golden (at most $allowed)"
[[ "$differing" =~ ^[0-9]+$ ]] && [ "$differing" -le "$allowed" ]
