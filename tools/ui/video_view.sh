#!/usr/bin/env bash
# The person's view of a playing video with the built-in skin: under a
# virtual X display (Xvfb) with a window manager (openbox), through SDL's
# X11 driver, as a 480 x 640 device (a VELMORA_DEVICE profile), with a
# fresh data folder and VELMORA_AUDIO_OUT at the pace of the clock.
# velmora_person_driver (the program's own start-up and classes, with a
# driver that puts keys into the platform's input queue and runs the
# skin's batches as its menu does) plays tests/data/ui/video_view/clip.mp4,
# a test pattern of bright bars. On each view the screenshot holds the
# pattern's colours inside the view's video area only:
#   Now Playing (its cover area), the library and the Now Playing list
#   (no video area: no picture, the sound goes on), the Video view, full
#   screen (Ctrl+F) and back (Escape), and after a click on Stop none.
# Then `velmora_person_driver /missing/gone.mp4` shows the error in a box
# in the window (the active window is "Error", its face in the middle of
# the screen) as well as on standard error, and Enter closes it; a text
# file that is no playlist is refused as "Unknown file format!" the same
# way. Every wait polls for the state it needs, within its own bound and
# the whole check's ($VIDEO_VIEW_SECONDS, 480 s); a failure names what it
# waited for and what it saw. Screenshots and logs are kept in
# <build>/artefacts/ui/video_view/.
#
#   tools/ui/video_view.sh [build folder]
# Without a folder the ASan build (build/asan) is used and its driver is
# built first. Needs xvfb, openbox, imagemagick, x11-utils and xdotool
# (tools/install-deps.sh); without Xvfb the check is skipped, and fails
# under CI=true. Exit 0 when every step holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "video view: xvfb or xdotool is missing"; exit 1; fi
  echo "video view: skipped (no xvfb or xdotool)"; exit 0
fi
build=${1:-$root/build/asan}
build=$(cd "$build" && pwd)
if [ $# -lt 1 ]; then
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$build" -j 2 --target velmora_person_driver
fi
driver=$build/tests/velmora_person_driver
shots=$build/artefacts/ui/video_view
data=$root/tests/data/ui/video_view
work=$(mktemp -d)
deadline=$((SECONDS + ${VIDEO_VIEW_SECONDS:-480}))
export XVFB_SCREEN=640x720x24
. "$root/tools/lib/xvfb.sh"
player=
log=
trap end_check EXIT

fail() {
  echo "video view: $*"
  if [ -n "${player:-}" ] && kill -0 "$player" 2>/dev/null && command -v gdb >/dev/null; then
    timeout 120 gdb -p "$player" -batch -ex 'thread apply all bt' > "$shots/stacks.txt" 2>&1 || true
    echo "video view: the program's stacks are in $shots/stacks.txt"
  fi
  if [ -n "${DISPLAY:-}" ]; then
    timeout 30 import -window root "$shots/failed.png" 2>/dev/null || true
    timeout 30 xwininfo -root -tree > "$shots/windows.txt" 2>&1 || true
  fi
  [ -f "$work/driver.log" ] && cp "$work/driver.log" "$shots/"
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "video view: the last lines of $log:"
    tail -n 20 "$log"
  fi
  echo "video view: screens and logs in $shots"
  exit 1
}

# await SECONDS WHAT CONDITION...: as in person_view.sh.
await() {
  local limit=$((SECONDS + $1)) what=$2
  shift 2
  [ "$limit" -le "$deadline" ] || limit=$deadline
  seen=
  while :; do
    "$@" && return 0
    if [ "$SECONDS" -ge "$limit" ]; then
      [ "$SECONDS" -ge "$deadline" ] && what="$what (the check's bound of ${VIDEO_VIEW_SECONDS:-480} s is up)"
      fail "waited for $what; saw ${seen:-nothing}"
    fi
    sleep 0.2
  done
}

rm -rf "$shots"
mkdir -p "$shots"
printf 'screen = 480x640x32\nworkarea_top = 26\nlibraries = aygshell\n' > "$work/device"
export VELMORA_DEVICE=$work/device VELMORA_AUDIO_PACE=realtime SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export MAGICK_THREAD_LIMIT=1
unset SDL_VIDEODRIVER VELMORA_SCREEN VELMORA_VIDEO_OUT VELMORA_DRIVER VELMORA_DRIVER_LOG

fresh() {
  local run=$work/run$1
  mkdir -p "$run/data"
  chmod 700 "$run"
  export VELMORA_DATA_DIR=$run/data VELMORA_REGISTRY=$run/registry XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run
  export XDG_DATA_HOME=$run/share VELMORA_AUDIO_OUT=$run/played.wav
  played=$run/played.wav
  rm -f "$work/input" "$work/driver.log"
  mkfifo "$work/input"
  : > "$work/driver.log"
}

# start NAME ARGS...: the driver with ARGS, its log in $shots/NAME.log;
# waits for its window and more than black in it.
start() {
  log=$shots/$1.log
  shift
  VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log "$driver" "$@" > "$log" 2>&1 &
  player=$!
  await 120 "the program's window" window_shown
  await 120 "more than black in the window" not_black first
}
window_shown() {
  if ! kill -0 "$player" 2>/dev/null; then
    player=
    fail "the program ended before its window showed"
  fi
  window_geometry && return 0
  seen="no window named Velmora"
  return 1
}
colours() { timeout 60 convert "$shots/$1.png" ${2:+-crop "$2" +repage} -format "%k" info: 2>/dev/null || echo 0; }
not_black() {
  shoot "$1"
  local n
  n=$(colours "$1")
  seen="$n colours in $shots/$1.png"
  [ "$n" -gt 8 ]
}
send() {
  timeout 60 sh -c 'printf "%s\n" "$1" > "$2"' sh "$1" "$work/input" || fail "the driver took no \"$1\" in 60 s"
}
query() {
  local from
  from=$(wc -l < "$work/driver.log")
  send "$1"
  await 60 "the driver's answer to \"$1\"" answered "$1" "$from"
}
answered() {
  local lines
  lines=$(tail -n +$(($2 + 1)) "$work/driver.log" 2>/dev/null || true)
  answer=
  if grep -qxF "done $1" <<< "$lines"; then
    answer=$(grep -F "${1%% *}" <<< "$lines" | grep -v "^done " | tail -n 1)
    return 0
  fi
  grep -qxF "unknown $1" <<< "$lines" && fail "the driver could not do \"$1\""
  seen="no answer in $work/driver.log"
  return 1
}
# The gadget NAME's rectangle on the screen as WxH+X+Y in $area.
area_of() {
  query "rect $1"
  local _r _n left top width height
  read -r _r _n left top width height <<< "$answer"
  [ -n "${height:-}" ] || fail "no gadget $1 shows"
  area="${width}x${height}+${left}+${top}"
}
# The number of pixels of the test pattern's yellow and cyan bars (colours
# the skin never draws) in $shots/<name>.png, or in a part of it.
bars() {
  timeout 60 convert "$shots/$1.png" ${2:+-crop "$2" +repage} -fuzz 12% -fill "#010203" -opaque yellow \
    -opaque cyan -fuzz 0 -fill black +opaque "#010203" -fill white -opaque "#010203" \
    -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
}
# picture_in NAME AREA: the screen shows the picture inside AREA and none
# of it outside.
picture_in() {
  shoot "$1"
  local inside all
  inside=$(bars "$1" "$2")
  all=$(bars "$1")
  seen="$inside pattern pixels inside $2, $((all - inside)) outside it in $shots/$1.png"
  [ "$inside" -gt 400 ] && [ $((all - inside)) -lt 20 ]
}
# no_picture NAME: none of the picture on the screen.
no_picture() {
  shoot "$1"
  local all
  all=$(bars "$1")
  seen="$all pattern pixels in $shots/$1.png"
  [ "$all" -lt 20 ]
}
bytes() { if [ -f "$played" ]; then stat -c %s "$played"; else echo 0; fi; }
grown() {
  seen="$(bytes) bytes in $played (from $before)"
  [ "$(bytes)" -gt "$before" ]
}
# active TITLE: the platform's active window has this title.
active() {
  query state
  seen="$answer"
  [ "${answer##* }" = "$1" ]
}

start_display_or_exit
start_window_manager || fail "openbox did not take the display (see $work/openbox.log)"

# 1. The video through the views.
fresh 1
start playing "$data/clip.mp4"
area_of cover
await 60 "the picture in the Now Playing view's cover area $area" picture_in now "$area"
echo "video view: Now Playing shows the picture in its area $area"
before=$(bytes)
query "batch view_library"
await 60 "no picture over the library" no_picture library
await 60 "the sound to go on in the library" grown
echo "video view: the library hides the picture, the sound goes on"
query "batch view_now"
await 60 "no picture over the Now Playing list" no_picture nowlist
query "batch switch_nowtovideo"
area_of videoview
await 60 "the picture in the Video view's area $area" picture_in video "$area"
echo "video view: the Video view shows the picture in its area $area"
query "batch view_playing"
area_of cover
await 60 "the picture back in the cover area $area" picture_in back "$area"
query "key ctrl f"
area_of fullview
await 60 "the picture in the full-screen area $area" picture_in full "$area"
query "key escape"
area_of cover
await 60 "the picture back in the cover area $area after full screen" picture_in unfull "$area"
echo "video view: full screen and back keep the picture in each view's area"
area_of b_stop
read -r bw bh bx by <<< "${area//[x+]/ }"
window_geometry || fail "no window named Velmora to click Stop in"
x=${geometry#*+}; y=${x#*+}; x=${x%%+*}
timeout 30 xdotool mousemove $((x + bx + bw / 2)) $((y + by + bh / 2)) click 1 || fail "xdotool could not click Stop"
await 60 "no picture after Stop" no_picture stopped
sleep 1
no_picture stopped2 || fail "the picture came back after Stop: $seen"
echo "video view: Stop clears the picture to the view's background"
send close
kill -0 "$player" 2>/dev/null && { stop_player; }
player=

# 2. Errors in the window: a missing file, a text file that is no playlist.
n=2
for case in "/missing/gone.mp4|File not found!" "$data/notes.txt|Unknown file format!"; do
  file=${case%%|*} message=${case#*|}
  fresh $n
  start "error$n" "$file"
  await 60 "the message box on $(basename "$file")" active Error
  shoot "error$n"
  face=$(timeout 60 convert "$shots/error$n.png" -crop 200x80+140+280 +repage -fuzz 2% -fill white -opaque "#F0F0F0" \
    -fill black +opaque white -format "%[fx:round(mean*w*h)]" info: || echo 0)
  [ "$face" -gt 2000 ] || fail "no message box face in the middle of $shots/error$n.png ($face pixels)"
  grep -qF "$message" "$log" || fail "standard error does not hold \"$message\" (see $log)"
  query "key return"
  await 60 "the box to close on Enter" active Velmora
  echo "video view: $(basename "$file") shows \"$message\" in a box in the window and on standard error"
  stop_player
  n=$((n + 1))
done
echo "video view: passed in $SECONDS s (screens in $shots)"
