#!/usr/bin/env bash
# The person's view of the controls a person uses every day, with the
# built-in skin under a virtual X display of 480 x 640 (Xvfb) with a window
# manager (openbox), through SDL's X11 driver, each start with a fresh data
# folder unless said otherwise:
# 1. A check box, on and off: velmora_person_driver (the program's own
#    start-up with a driver of its input, tools/ui/person_view.sh has the
#    same) starts with `--batch show_channels_props` (the settings dialog),
#    the page menu's left arrow is clicked through the X server until the
#    Player page shows, and a click on the "Keep playlist" box (read by the
#    driver from its bound param) turns its mark off on the screen. Closing
#    the program leaves KeepList="0" in config.xml; a second start in the
#    same data folder shows the box as the first start left it, and a click
#    turns it on again: config.xml then holds KeepList="1".
# 2. Open URL: a python3 http.server on 127.0.0.1 serves tone.wav of
#    tests/data/ui/person_view. `velmora --batch open_url` starts with the
#    dialog; the URL typed through the X server shows in the field, Enter
#    opens it: the server logs the request and the audio output grows.
#    Then the driver's start with the same batch: the URL typed, a click on
#    OK, the request and the play again.
# Every wait polls for the state it needs, within its own bound and the
# whole check's ($CONTROLS_VIEW_SECONDS, 480 s); a failure names what it
# waited for and what it saw. The screenshots, the programs' logs and, on a
# failure, the program's stacks are kept in
# <build>/artefacts/ui/controls_view/.
#
#   tools/ui/controls_view.sh [build folder]
# Without a folder the ASan build (build/asan) is used; its programs
# velmora and velmora_person_driver are built first. Needs xvfb, openbox,
# imagemagick, x11-utils, xdotool and python3 (tools/install-deps.sh);
# without Xvfb the check is skipped, and fails under CI=true. Exit 0 when
# every step holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "controls view: xvfb or xdotool is missing"; exit 1; fi
  echo "controls view: skipped (no xvfb or xdotool)"; exit 0
fi
build=${1:-$root/build/asan}
build=$(cd "$build" && pwd)
if [ $# -lt 1 ]; then
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$build" -j 2 --target velmora velmora_person_driver
fi
program=$build/app/velmora
driver=$build/tests/velmora_person_driver
shots=$build/artefacts/ui/controls_view
served=$root/tests/data/ui/person_view
work=$(mktemp -d)
deadline=$((SECONDS + ${CONTROLS_VIEW_SECONDS:-480}))
export XVFB_SCREEN=480x640x24
. "$root/tools/lib/xvfb.sh"
player=
log=
server=

end_controls() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  end_check
}
trap end_controls EXIT

fail() {
  echo "controls view: $*"
  if [ -n "${player:-}" ] && kill -0 "$player" 2>/dev/null && command -v gdb >/dev/null; then
    timeout 120 gdb -p "$player" -batch -ex 'thread apply all bt' > "$shots/stacks.txt" 2>&1 || true
    echo "controls view: the program's stacks are in $shots/stacks.txt"
  fi
  if [ -n "${DISPLAY:-}" ]; then
    timeout 30 import -window root "$shots/failed.png" 2>/dev/null || true
    timeout 30 xwininfo -root -tree > "$shots/windows.txt" 2>&1 || true
  fi
  for f in driver.log xvfb.log openbox.log server.log; do [ -f "$work/$f" ] && cp "$work/$f" "$shots/"; done
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "controls view: the last lines of $log:"
    tail -n 20 "$log"
  fi
  echo "controls view: screens and logs in $shots"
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
      [ "$SECONDS" -ge "$deadline" ] && what="$what (the check's bound of ${CONTROLS_VIEW_SECONDS:-480} s is up)"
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

# A fresh data folder, registry and runtime folder (or the one of an
# earlier run, named by its number).
use_run() {
  local run=$work/run$1
  mkdir -p "$run/data"
  chmod 700 "$run"
  export VELMORA_DATA_DIR=$run/data VELMORA_REGISTRY=$run/registry XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run
  export XDG_DATA_HOME=$run/share VELMORA_AUDIO_OUT=$run/played.wav
  played=$run/played.wav
  rm -f "$played"
}

start() {
  log=$shots/$1.log
  shift
  "$@" > "$log" 2>&1 &
  player=$!
  await 120 "the window of $(basename "$1")" window_shown
  await 120 "more than black in the window of $(basename "$1")" not_black first
}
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
colours() { timeout 60 convert "$shots/$1.png" ${2:+-crop "$2" +repage} -format "%k" info: 2>/dev/null || echo 0; }
differ() {
  local n
  n=$(timeout 60 compare -metric AE "$shots/$1.png${3:+[$3]}" "$shots/$2.png${3:+[$3]}" null: 2>&1 || true)
  [[ "$n" =~ ^[0-9]+$ ]] && echo "$n" || echo "?"
}
not_black() {
  shoot "$1"
  local n
  n=$(colours "$1")
  seen="$n colours in $shots/$1.png"
  [ "$n" -gt 8 ]
}
# A dialog shows: its title bar, in the dialogs' title colour, runs below
# the work area's top.
dialog_shown() {
  local pixel
  shoot "$1"
  pixel=$(timeout 60 convert "$shots/$1.png" -format "%[pixel:p{300,36}]" info: || true)
  seen="$pixel at the title bar's place in $shots/$1.png"
  [ "$pixel" = "srgb(47,127,208)" ] || [ "$pixel" = "#2F7FD0" ]
}
send() {
  timeout 60 sh -c 'printf "%s\n" "$1" > "$2"' sh "$1" "$work/input" || fail "the driver took no \"$1\" in 60 s"
}
query() {
  local from=0
  [ -f "$work/driver.log" ] && from=$(wc -l < "$work/driver.log")
  send "$1"
  await 60 "the driver's answer to \"$1\"" answered "$1" "$from"
}
answered() {
  local lines
  lines=$(tail -n +$(($2 + 1)) "$work/driver.log" 2>/dev/null || true)
  answer=
  if grep -qxF "done $1" <<< "$lines"; then
    answer=$(grep -F "$1" <<< "$lines" | grep -v "^done " | tail -n 1)
    return 0
  fi
  grep -qxF "unknown $1" <<< "$lines" && return 0
  seen="no answer in $work/driver.log"
  return 1
}
# rect_of VERB NAME: the rectangle the driver gives, in $left $top $width
# $height (window coordinates); false when it has none.
rect_of() {
  query "$1 $2"
  [ -n "$answer" ] || { seen="no shown $2"; return 1; }
  read -r _ _ left top width height <<< "$answer"
  seen="$2 at $left,$top ${width}x$height"
}
# click_at X Y: a click through the X server at a point of the window.
click_at() {
  local x=${geometry#*+} y
  y=${x#*+}; x=${x%%+*}
  timeout 30 xdotool mousemove $((x + $1)) $((y + $2)) click 1 || fail "xdotool could not click at $1,$2"
}
# The program $player ended by itself.
ended() {
  if kill -0 "$player" 2>/dev/null; then seen="the program still running"; return 1; fi
  wait "$player" 2>/dev/null || true
  player=
}
bytes() { if [ -f "$played" ]; then stat -c %s "$played"; else echo 0; fi; }
output_started() {
  seen="$(bytes) bytes in $played"
  [ "$(bytes)" -gt 0 ]
}
# The X focus on the program's window (the window manager gives it).
focused() {
  local window now
  window=$(timeout 30 xwininfo -name Velmora -int 2>/dev/null | awk '/Window id:/{print $4; exit}' || true)
  [ -n "$window" ] || { seen="no window named Velmora"; return 1; }
  timeout 30 xdotool windowactivate "$window" 2>/dev/null || timeout 30 xdotool windowfocus "$window" 2>/dev/null || true
  now=$(timeout 30 xdotool getwindowfocus 2>/dev/null || true)
  seen="the focus on window ${now:-none}, not $window"
  [ "$now" = "$window" ]
}
config_holds() {
  seen="$(grep -o 'KeepList="[01]"' "$VELMORA_DATA_DIR/config.xml" 2>/dev/null || echo "no KeepList in config.xml")"
  grep -q "$1" "$VELMORA_DATA_DIR/config.xml" 2>/dev/null
}

start_display_or_exit
start_window_manager || fail "openbox did not take the screen (see $work/openbox.log)"

# 1. A check box on and off, through two starts in one data folder.
mkfifo "$work/input"
# settings_player NAME: the settings dialog on its Player page, the Keep
# playlist box's rectangle in $box.
settings_player() {
  await 60 "the settings dialog of --batch show_channels_props" dialog_shown "$1"
  local clicks
  for clicks in 1 2 3 4 5 6 7 8 9 10 11 12 13; do
    query "shown sd_title"
    [ "$answer" = "shown sd_title: Player" ] && break
    rect_of rect sd_prev || fail "the page menu's left arrow: $seen"
    click_at $((left + width / 2)) $((top + height / 2))
    sleep 0.3
  done
  [ "$answer" = "shown sd_title: Player" ] || fail "the page menu did not reach the Player page (${answer:-no title})"
  rect_of bound KeepList || fail "no Keep playlist box on the Player page"
  box_x=$((left + width / 2)) box_y=$((top + height / 2))
}
# box_shows NAME on|off: the box's mark (the skin's mark colour at its
# centre) shows in $shots/<name>.png, or does not.
box_shows() {
  shoot "$1"
  local pixel
  pixel=$(timeout 60 convert "$shots/$1.png" -format "%[pixel:p{$box_x,$box_y}]" info: || true)
  seen="$pixel at the box's centre in $shots/$1.png"
  if [ "$2" = on ]; then [ "$pixel" = "srgb(90,162,234)" ] || [ "$pixel" = "#5AA2EA" ]
  else [ "$pixel" != "srgb(90,162,234)" ] && [ "$pixel" != "#5AA2EA" ] && [ -n "$pixel" ]; fi
}
use_run 1
VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start box1 "$driver" --batch show_channels_props
settings_player settings1
await 30 "the Keep playlist box to show its value (on by default)" box_shows box_before on
click_at "$box_x" "$box_y"
await 60 "the Keep playlist box to turn off on a click" box_shows box_off off
send close
await 60 "the program to end when its window closed" ended
await 10 "KeepList=\"0\" in config.xml after the click" config_holds 'KeepList="0"'
cp "$VELMORA_DATA_DIR/config.xml" "$shots/config_off.xml"
echo "controls view: a click turned Keep playlist off; config.xml holds KeepList=\"0\""
: > "$work/driver.log"
VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start box2 "$driver" --batch show_channels_props
settings_player settings2
await 30 "the second start's box to show what the first left (off)" box_shows box_restored off
click_at "$box_x" "$box_y"
await 60 "the Keep playlist box to turn on again on a click" box_shows box_on on
send close
await 60 "the program to end when its window closed" ended
await 10 "KeepList=\"1\" in config.xml after the second click" config_holds 'KeepList="1"'
cp "$VELMORA_DATA_DIR/config.xml" "$shots/config_on.xml"
echo "controls view: the next start showed it off, a click turned it on; config.xml holds KeepList=\"1\""

# 2. Open URL against a loopback HTTP server.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$served" > "$work/server.log" 2>&1 &
server=$!
server_port() {
  port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  seen="$(head -c 200 "$work/server.log" 2>/dev/null || echo "no server output")"
  [ -n "$port" ]
}
await 30 "python3's http.server on 127.0.0.1" server_port
requested() {
  seen="$(grep -c "GET /tone.wav?$1 " "$work/server.log" || true) requests for tone.wav?$1 in the server's log"
  grep -q "GET /tone.wav?$1 " "$work/server.log"
}
field_shows() {
  shoot "$2"
  local n
  n=$(differ "$1" "$2" "$field")
  seen="$n pixels of the field ($field) changed"
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -gt 100 ]
}
# open_url NAME HOW: the URL typed through the X server into the dialog's
# field, then Enter or a click on OK; the request and the play follow.
open_url() {
  local url="http://127.0.0.1:$port/tone.wav?$1"
  await 60 "the Open URL dialog" dialog_shown "${1}_dialog"
  await 60 "the X focus on the window" focused
  field="$(timeout 60 convert "$shots/${1}_dialog.png" -format '%w' info:)x64+0+46"
  timeout 60 xdotool type --delay 20 "$url" || fail "xdotool could not type the URL"
  await 60 "the typed URL to show in the field" field_shows "${1}_dialog" "${1}_typed"
  if [ "$2" = enter ]; then
    timeout 30 xdotool key Return || fail "xdotool could not press Enter"
  else
    rect_of rect ud_ok || fail "the OK button: $seen"
    click_at $((left + width / 2)) $((top + height / 2))
  fi
  await 60 "the server to be asked for $url" requested "$1"
  await 60 "$url to play (the audio output)" output_started
  shoot "${1}_playing"
  echo "controls view: a URL typed into Open URL and $2 was requested and plays"
}
use_run 2
start url_enter "$program" --batch open_url
open_url enter enter
stop_player
use_run 3
: > "$work/driver.log"
VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start url_ok "$driver" --batch open_url
open_url ok OK
send close
await 60 "the program to end when its window closed" ended
echo "controls view: passed in $SECONDS s (screens in $shots)"
