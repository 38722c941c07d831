#!/usr/bin/env bash
# The person's view of the toolkit's window on a Linux desktop: under a
# virtual X display (Xvfb) the test NativeUiSdlTest.AWindowShowsThroughSdl
# shows a test skin's window (a fill, a text and the soft-key bar) through
# SDL's real X11 driver and waits; a screenshot of the whole display is taken
# with `import -window root`, the window ("Velmora") is cut out of it and
# must equal, pixel for pixel, the screen the test kept as
# <build>/artefacts/ui/sdl_window.png.
#
#   tools/ui_screen_check.sh [app_tests binary]
# Without a binary the ASan test build's (build/asan/tests/app_tests) is
# built first. Needs xvfb, imagemagick and x11-utils (tools/install-deps.sh).
# Exit 0 on a match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ] && [ -n "$1" ]; then
  tests=$1
else
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$root/build/asan" -j 3 --target app_tests
  tests=$root/build/asan/tests/app_tests
fi
artefact=$(dirname "$(dirname "$tests")")/artefacts/ui/sdl_window.png
work=$(mktemp -d)
. "$root/tools/lib/xvfb.sh"
cleanup() {
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
start_display_or_exit

export VELMORA_TEST_SDL_VIDEODRIVER=x11 VELMORA_UI_HOLD=$work/hold
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
"$tests" --gtest_filter=NativeUiSdlTest.AWindowShowsThroughSdl > "$work/test.log" 2>&1 &
test=$!
# Wait (up to 120 s on a loaded machine) for the window to show.
for _ in $(seq 1 1200); do
  if grep -q shown "$work/hold" 2>/dev/null; then break; fi
  kill -0 $test 2>/dev/null || break
  sleep 0.1
done
if ! grep -q shown "$work/hold" 2>/dev/null; then
  echo "ui screen check: the window did not show"; cat "$work/test.log"; exit 1
fi
geometry=$(xwininfo -name Velmora | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print w"x"h"+"x"+"y}')
import -window root "$work/shot.png"
rm -f "$work/hold"
status=0
wait $test || status=$?
if [ $status -ne 0 ]; then
  echo "ui screen check: the test failed"; cat "$work/test.log"; exit 1
fi
convert "$work/shot.png" -crop "$geometry" +repage "$work/window.png"
differing=$(compare -metric AE "$work/window.png" "$artefact" null: 2>&1 || true)
echo "ui screen check: window $geometry, $differing pixels differ from $artefact"
[ "$differing" = "0" ]
