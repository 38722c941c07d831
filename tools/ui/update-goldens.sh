#!/usr/bin/env bash
# Rewrites the goldens of the built-in skin's screens (tests/data/ui/skin/)
# and of the list and sliders (tests/data/ui/list_slider_golden.png) with
# this build's screens, for a change of the skin's look made on
# purpose: runs the screen tests of the ASan test build (which write their
# screens to build/asan/artefacts/ui/skin/) and copies the screens over the
# goldens, and takes the program's window under a virtual X display anew
# (tools/skin_screen_check.sh). Look at every picture before committing it.
#   tools/ui/update-goldens.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/asan
cmake --build "$build" -j 2 --target app_tests
rm -rf "$build/artefacts/ui/skin"
# The tests fail where a golden differs or is missing: that is the point here.
(cd "$build" && VELMORA_SCREEN=headless tests/app_tests --gtest_filter='Sizes/BuiltinSkinScreenTest.*:Sizes/BuiltinSkinPagesTest.*:SkinReportsProcessTest.TheMediaProperties*:LibraryDialogsTest.TheEditDialogLooks*' >/dev/null) || true
shopt -s nullglob
screens=("$build"/artefacts/ui/skin/*.png)
if [ ${#screens[@]} -eq 0 ]; then echo "update-goldens: the tests wrote no screen"; exit 1; fi
mkdir -p "$root/tests/data/ui/skin"
cp "${screens[@]}" "$root/tests/data/ui/skin/"
# The list and sliders on the device screen.
rm -f "$build/artefacts/ui/list_slider.png"
(cd "$build" && VELMORA_SCREEN=headless tests/app_tests --gtest_filter='ListSliderScreenTest.*' >/dev/null) || true
if [ ! -f "$build/artefacts/ui/list_slider.png" ]; then echo "update-goldens: no list_slider.png written"; exit 1; fi
cp "$build/artefacts/ui/list_slider.png" "$root/tests/data/ui/list_slider_golden.png"
python3 "$root/tools/ui/squeeze_png.py" "$root/tests/data/ui/list_slider_golden.png"
# The program's window under a virtual X display: without its golden the
# check writes one.
cmake --build "$build" -j 2 --target velmora
rm -f "$root/tests/data/ui/skin/xvfb_main.png"
"$root/tools/skin_screen_check.sh" "$build/app/velmora"
echo "update-goldens: ${#screens[@]} screens and xvfb_main.png written to tests/data/ui/skin/, list_slider_golden.png to tests/data/ui/; look at them, then commit"
