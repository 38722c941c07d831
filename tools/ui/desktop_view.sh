#!/usr/bin/env bash
# The player as a person uses it on a desktop: the program started bare
# under a virtual display with a window manager (openbox) opens its window
# with a title bar, a menu bar and no fixed size; the window is sized and
# the skin lays out the new size; Ctrl+F covers the whole display and
# Escape leaves it; a minimised and restored window is painted again;
# Ctrl+Q ends the program; with two files the title names the item
# playing and N and Page Up move in the list; an MP3's cover shows in the
# cover frame; the player's own full-screen setting, from a hot key, covers
# the display with the video and Escape leaves it. --version and --help
# answer on the terminal.
# Screenshots are left in <build>/artefacts/ui/desktop_view.
#
#   tools/ui/desktop_view.sh [build folder]
# Without a folder the ASan build (build/asan) is used and velmora is built
# first. Needs xvfb, openbox, imagemagick, x11-utils and xdotool
# (tools/install-deps.sh --test); without Xvfb the check is skipped, and
# fails under CI=true. Exit 0 when every step holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null || ! command -v openbox >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "desktop view: xvfb, xdotool or openbox is missing"; exit 1; fi
  echo "desktop view: skipped (no xvfb, xdotool or openbox)"; exit 0
fi
build=${1:-$root/build/asan}
build=$(cd "$build" && pwd)
if [ $# -lt 1 ]; then
  "$root/tools/install-deps.sh" --test
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$build" -j 2 --target velmora
fi
program=$build/app/velmora
shots=$build/artefacts/ui/desktop_view
work=$(mktemp -d)
# The whole check's bound; every wait polls for the state it needs and
# gives up at this bound at the latest.
deadline=$((SECONDS + ${DESKTOP_VIEW_SECONDS:-300}))
export XVFB_SCREEN=1024x768x24
. "$root/tools/lib/xvfb.sh"
player=
log=
trap end_check EXIT

# Fails with the message: what was waited for and what was seen; the
# program's log and a last screen are left beside the screenshots.
fail() {
  echo "desktop view: $*"
  if [ -n "${DISPLAY:-}" ]; then
    timeout 30 import -window root "$shots/failed.png" 2>/dev/null || true
    timeout 30 xwininfo -root -tree > "$shots/windows.txt" 2>&1 || true
  fi
  [ -f "$work/xvfb.log" ] && cp "$work/xvfb.log" "$shots/"
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "desktop view: the last lines of $log:"
    tail -n 20 "$log"
  fi
  echo "desktop view: screens and logs in $shots"
  exit 1
}

# await SECONDS WHAT CONDITION...: runs CONDITION until it holds, at most
# SECONDS (never past the check's bound); CONDITION tells what it saw in
# $seen, which the failure names.
await() {
  local limit=$((SECONDS + $1)) what=$2
  shift 2
  [ "$limit" -le "$deadline" ] || limit=$deadline
  seen=
  while :; do
    "$@" && return 0
    if [ "$SECONDS" -ge "$limit" ]; then
      [ "$SECONDS" -ge "$deadline" ] && what="$what (the check's bound of ${DESKTOP_VIEW_SECONDS:-300} s is up)"
      fail "waited for $what; saw ${seen:-nothing}"
    fi
    sleep 0.2
  done
}

rm -rf "$shots"
mkdir -p "$shots" "$work/data" "$work/run"
chmod 700 "$work/run"
# The host itself: no device profile, so the program runs as a desktop.
unset VELMORA_DEVICE SDL_VIDEODRIVER VELMORA_SCREEN VELMORA_VIDEO_OUT VELMORA_AUDIO_OUT VELMORA_EXIT_AT_END
export VELMORA_DATA_DIR=$work/data VELMORA_REGISTRY=$work/registry XDG_RUNTIME_DIR=$work/run
export XDG_CONFIG_HOME=$work/run XDG_DATA_HOME=$work/share SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# The program is ended by Ctrl+Q and its status checked: under the leak
# checker (tools/test.sh) the blocks that system libraries keep for the
# life of the process are not its own (the test binaries' list,
# tests/support/leak_suppressions.h, and SDL's audio device records, which
# outlive a closed device until SDL itself ends).
printf 'leak:libglib-2.0.so\nleak:libfontconfig.so\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n' > "$work/lsan.txt"
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0:suppressions=$work/lsan.txt
export MAGICK_THREAD_LIMIT=1

# 1. The terminal's answers: the version, and the keys in the help.
"$program" --version > "$work/version.txt" 2>&1 || fail "--version ended with an error: $(cat "$work/version.txt")"
grep -q '^Velmora ' "$work/version.txt" || fail "--version printed: $(cat "$work/version.txt")"
"$program" --help > "$work/help.txt" 2>&1 || fail "--help ended with an error"
for word in "--skin" "--batch" "Space" "Ctrl+Q" "Page Down" "Escape"; do
  grep -qF -- "$word" "$work/help.txt" || fail "--help does not name $word"
done

start_display_or_exit
start_window_manager || fail "openbox did not take the display"

# The window's geometry (WxH+X+Y) of its client area.
window_shown() {
  if ! kill -0 "$player" 2>/dev/null; then
    local status=0
    wait "$player" 2>/dev/null || status=$?
    player=
    fail "the program ended with status $status before its window showed"
  fi
  window_geometry && return 0
  seen="no window named Velmora"
  return 1
}
shoot() {
  timeout 60 import -window root "$work/screen.png" || fail "import could not read the screen"
  timeout 60 convert "$work/screen.png" -crop "$geometry" +repage "$shots/$1.png" || fail "convert could not cut the window"
}
colours() { timeout 60 convert "$shots/$1.png" -format "%k" info: 2>/dev/null || echo 0; }
not_black() {
  window_geometry || { seen="no window"; return 1; }
  shoot "$1"
  local n
  n=$(colours "$1")
  seen="$n colours in $shots/$1.png ($geometry)"
  [ "$n" -gt 8 ]
}
# size_is W H: the window's client area is W x H.
size_is() {
  window_geometry || { seen="no window"; return 1; }
  seen="the window at $geometry"
  [[ "$geometry" == "$1x$2+"* ]]
}
# The window's id for xdotool and xprop.
window_id() { timeout 30 xdotool search --name '^Velmora' 2>/dev/null | head -n 1; }

# 1. Started bare, the player window opens with its (empty) list.
log=$shots/bare.log
"$program" > "$log" 2>&1 &
player=$!
await 120 "the window of the bare start" window_shown
await 120 "more than black in the window" not_black started
id=$(window_id)
[ -n "$id" ] || fail "xdotool finds no window named Velmora"

# 2. A desktop's window: no minimum equal to the maximum in its size
#    hints, a title bar from the window manager, and the skin's menu bar
#    (not the handheld's soft keys) at the top of the client area.
timeout 30 xprop -id "$id" WM_NORMAL_HINTS > "$shots/hints.txt" 2>&1 || fail "xprop could not read the size hints"
if grep -q 'maximum size' "$shots/hints.txt"; then
  fail "the window has a maximum size: $(cat "$shots/hints.txt")"
fi
timeout 30 xprop -id "$id" _NET_FRAME_EXTENTS > "$shots/frame.txt" 2>&1 || true
grep -qE '= [0-9]+, [0-9]+, [1-9][0-9]*, ' "$shots/frame.txt" || fail "no title bar: $(cat "$shots/frame.txt")"

#    Sized by the person: the screen takes the new size and the skin lays
#    it out again (the controls at the bottom move down with it).
timeout 30 xdotool windowsize "$id" 900 660 || fail "xdotool could not size the window"
await 60 "the window at 900x660" size_is 900 660
await 60 "the sized window painted" not_black sized
bottom=$(timeout 60 convert "$shots/sized.png" -crop 900x40+0+620 +repage -format "%k" info: 2>/dev/null || echo 0)
[ "$bottom" -gt 4 ] || fail "the bottom of the sized window is empty ($bottom colours): the skin did not lay it out"

#    Full screen covers the whole display, Escape leaves it.
timeout 30 xdotool windowactivate --sync "$id" 2>/dev/null || true
timeout 30 xdotool key --window "$id" ctrl+f
await 60 "the window over the whole display" size_is 1024 768
shoot full
timeout 30 xdotool key --window "$id" Escape
await 60 "the window back at 900x660 after Escape" size_is 900 660
await 60 "the window painted after full screen" not_black left

# 5. Minimised and restored while stopped, the window is painted again.
timeout 30 xdotool windowminimize --sync "$id" 2>/dev/null || timeout 30 xdotool windowminimize "$id"
sleep 1
timeout 30 xdotool windowmap "$id" 2>/dev/null || true
timeout 30 xdotool windowactivate "$id" 2>/dev/null || true
await 60 "the restored window painted" not_black restored

# 10. Ctrl+Q ends the program.
timeout 30 xdotool windowactivate --sync "$id" 2>/dev/null || true
ended() {
  if kill -0 "$player" 2>/dev/null; then seen="the program still runs"; return 1; fi
  return 0
}
# quit_by_key: Ctrl+Q to the window $id ends the program $player with
#    status 0.
quit_by_key() {
  timeout 30 xdotool key --window "$id" ctrl+q
  await 60 "the program's end after Ctrl+Q" ended
  local status=0
  wait "$player" 2>/dev/null || status=$?
  player=
  [ "$status" -eq 0 ] || fail "the program ended with status $status after Ctrl+Q"
}
quit_by_key

# 2 and 10. Started with two files, the title names the item playing; N
#    and Page Up go to the next and the previous item; Ctrl+Q ends the
#    program while it plays.
cp "$root/tests/data/player/seek.wav" "$work/first.wav"
cp "$root/tests/data/player/seek.wav" "$work/second.wav"
log=$shots/two_files.log
"$program" "$work/first.wav" "$work/second.wav" > "$log" 2>&1 &
player=$!
# titled NAME: a window of the program is titled "NAME - Velmora".
titled() {
  if ! kill -0 "$player" 2>/dev/null; then fail "the program ended before its window was titled $1"; fi
  id=$(timeout 30 xdotool search --name "^$1 - Velmora\$" 2>/dev/null | head -n 1 || true)
  seen="the windows $(timeout 30 xdotool search --name Velmora getwindowname %@ 2>/dev/null | tr '\n' ',' || true)"
  [ -n "$id" ]
}
await 120 "the window titled first.wav - Velmora" titled first.wav
timeout 30 xdotool windowactivate --sync "$id" 2>/dev/null || true
timeout 30 xdotool key --window "$id" n
await 60 "the title of the next item after N" titled second.wav
timeout 30 xdotool key --window "$id" Prior
await 60 "the title of the previous item after Page Up" titled first.wav
quit_by_key
# The cover of an MP3 (its ID3 picture, one colour: yellow) shows in the
#    Now Playing view's cover frame, also paused and painted again.
log=$shots/cover.log
"$program" "$root/tests/data/ui/cover_song.mp3" > "$log" 2>&1 &
player=$!
await 120 "the window titled cover song.mp3 - Velmora" titled "cover song.mp3"
timeout 30 xdotool windowactivate --sync "$id" 2>/dev/null || true
timeout 30 xdotool key --window "$id" space
# cover_shown: the window holds more than 2000 pixels of the cover's yellow.
cover_shown() {
  window_geometry -id "$id" || { seen="no window $id"; return 1; }
  shoot cover
  local n
  n=$(timeout 60 convert "$shots/cover.png" -fuzz 3% -fill white -opaque '#FEFF00' -fill black +opaque white \
      -format '%[fx:int(mean*w*h)]' info: 2>/dev/null || echo 0)
  seen="$n pixels of the cover in $shots/cover.png"
  [ "$n" -gt 2000 ]
}
await 60 "the cover in its frame" cover_shown
quit_by_key
# The player's own full-screen setting from a hot key of the user's (Ctrl+G
#    on "player.Fullscreen", added to the skin's keys as the hot-key page
#    adds one) while a video plays: the window covers the display with the
#    picture spread over it, and Escape leaves it.
cp -r "$root/resources/skin" "$work/skin"
sed -i '0,/<hotkey NAME="k_quit" KEY="Ctrl+Q" Action="Desktop.Exit"\/>/s//&\n  <hotkey NAME="k_g" KEY="Ctrl+G" Action="player.Fullscreen"\/>/' \
  "$work/skin/skin.xml"
grep -q 'Action="player.Fullscreen"' "$work/skin/skin.xml" || fail "the hot key was not added to the skin's copy"
log=$shots/player_full.log
"$program" --skin "$work/skin/skin.xml" "$root/tests/data/ui/video_view/clip.mp4" > "$log" 2>&1 &
player=$!
await 120 "the window titled clip.mp4 - Velmora" titled clip.mp4
window_geometry -id "$id" || fail "no geometry of the window playing clip.mp4"
windowed=${geometry%%+*}
timeout 30 xdotool windowactivate --sync "$id" 2>/dev/null || true
timeout 30 xdotool key --window "$id" ctrl+g
# id_size_is W H: the window $id is W x H.
id_size_is() { window_geometry -id "$id" || return 1; seen="the window at $geometry"; [[ "$geometry" == "$1x$2+"* ]]; }
await 60 "the window over the whole display after Ctrl+G" id_size_is 1024 768
# spread: the picture (bright bars) reaches the display's right and bottom
# quarters, not only the corner the window had.
spread() {
  shoot player_full
  local n
  n=$(timeout 60 convert "$shots/player_full.png" -crop 256x192+768+576 +repage -format "%[fx:int(maxima*255)]" info: 2>/dev/null || echo 0)
  seen="the brightest value $n in the bottom right quarter of $shots/player_full.png"
  [ "$n" -gt 128 ]
}
await 60 "the picture over the whole display" spread
timeout 30 xdotool key --window "$id" Escape
await 60 "the window back at $windowed after Escape" id_size_is "${windowed%x*}" "${windowed#*x}"
quit_by_key
echo "desktop view: bare start, sizing, full screen (Ctrl+F and the player's own), restore, titles, N, Page Up, the cover and Ctrl+Q hold; screens in $shots"
