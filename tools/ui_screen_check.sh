#!/usr/bin/env bash
# The person's view of the toolkit's window on a Linux desktop, under a
# virtual X display (Xvfb), through SDL's real X11 driver:
# 1. NativeUiSdlTest.AWindowShowsThroughSdl shows a test skin's window (a
#    fill, a text and the soft-key bar) and waits; a screenshot of the whole
#    display is taken with `import -window root`, the window ("Velmora") is
#    cut out of it and must equal, pixel for pixel, the screen the test kept
#    as <build>/artefacts/ui/sdl_window.png.
# 2. FixtureSkinSdlTest.APressShowsThroughSdl shows the fixture skin
#    (tests/data/ui/fixture.cps), presses its button through the platform's
#    input queue, checks that the press reached the button's target and
#    waits; the window cut out of the screenshot must match the committed
#    tests/data/ui/fixture_skin_golden.png (`compare -metric AE -fuzz 2%`,
#    no pixel may differ) outside the label's rectangle, which the test
#    names: the text's pixels depend on the machine's font renderer. Without
#    the golden the window is written there to be reviewed and committed
#    (under CI=true that fails).
#
#   tools/ui_screen_check.sh [app_tests binary]
# Without a binary the ASan test build's (build/asan/tests/app_tests) is
# built first. Needs xvfb, imagemagick and x11-utils (tools/install-deps.sh);
# without xvfb-run the check is skipped, and fails under CI=true. Exit 0
# when both match.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v xvfb-run >/dev/null || ! command -v Xvfb >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "ui screen check: xvfb is missing"; exit 1; fi
  echo "ui screen check: skipped (no xvfb)"; exit 0
fi
if [ $# -ge 1 ] && [ -n "$1" ]; then
  tests=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$root/build/asan" -j 3 --target app_tests
  tests=$root/build/asan/tests/app_tests
fi
artefact=$(dirname "$(dirname "$tests")")/artefacts/ui/sdl_window.png
golden=$root/tests/data/ui/fixture_skin_golden.png
work=$(mktemp -d)
. "$root/tools/lib/xvfb.sh"
test=
cleanup() {
  if [ -n "$test" ]; then kill "$test" 2>/dev/null || true; fi
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
start_display_or_exit

export VELMORA_TEST_SDL_VIDEODRIVER=x11 VELMORA_UI_HOLD=$work/hold
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# Runs one test until it writes its word into the hold file, then takes the
# screenshot and cuts the window out of it as $work/<name>.png; the test
# ends when the hold file goes. Sets $geometry.
shoot() {
  local filter=$1 word=$2 name=$3 status=0
  rm -f "$work/hold"
  "$tests" --gtest_filter="$filter" > "$work/$name.log" 2>&1 &
  test=$!
  # Up to 120 s on a loaded machine for the window to show.
  for _ in $(seq 1 1200); do
    if grep -q "$word" "$work/hold" 2>/dev/null; then break; fi
    kill -0 $test 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "$word" "$work/hold" 2>/dev/null; then
    echo "ui screen check: $filter did not show its window"; cat "$work/$name.log"; exit 1
  fi
  geometry=$(xwininfo -name Velmora | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print w"x"h"+"x"+"y}')
  import -window root "$work/shot.png"
  cp "$work/hold" "$work/$name.said"
  rm -f "$work/hold"
  wait $test || status=$?
  test=
  if [ $status -ne 0 ]; then
    echo "ui screen check: $filter failed"; cat "$work/$name.log"; exit 1
  fi
  convert "$work/shot.png" -crop "$geometry" +repage "$work/$name.png"
}

shoot NativeUiSdlTest.AWindowShowsThroughSdl shown window
differing=$(compare -metric AE "$work/window.png" "$artefact" null: 2>&1 || true)
echo "ui screen check: window $geometry, $differing pixels differ from $artefact"
[ "$differing" = "0" ]

shoot FixtureSkinSdlTest.APressShowsThroughSdl pressed fixture
if [ ! -f "$golden" ]; then
  cp "$work/fixture.png" "$golden"
  echo "ui screen check: no golden yet; the pressed fixture skin was written to $golden: review it and commit it"
  [ "${CI:-}" != true ]
  exit
fi
# The label's rectangle (screen corners, inclusive) is painted over in both.
read -r x0 y0 x1 y1 < <(awk '/^label /{print $2, $3, $4, $5}' "$work/fixture.said")
for image in fixture golden; do
  source=$work/fixture.png
  [ $image = golden ] && source=$golden
  convert "$source" -fill black -draw "rectangle $x0,$y0 $x1,$y1" "$work/$image-masked.png"
done
differing=$(compare -metric AE -fuzz 2% "$work/fixture-masked.png" "$work/golden-masked.png" null: 2>&1 || true)
echo "ui screen check: the pressed fixture skin, window $geometry, $differing pixels differ from $golden outside the label"
[ "$differing" = "0" ]
