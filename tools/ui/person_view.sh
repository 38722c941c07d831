#!/usr/bin/env bash
# The person's view of the player with its built-in skin: under a virtual X
# display of 480 x 640 (Xvfb), through SDL's X11 driver, with a fresh data
# folder and VELMORA_AUDIO_OUT at the pace of the clock:
# 1. velmora_person_driver (the program's own start-up and classes, with a
#    driver that puts keys and text into the platform's input queue, read
#    from a named pipe) starts on its main view. Ctrl+O opens the file
#    dialog (a screenshot shows its title bar); the folder
#    tests/data/ui/person_view is typed into the path field and Enter lists
#    it; Down, Down reach tone.wav, Enter checks it, Tab goes on to OK and
#    Enter confirms. Two screenshots one second apart differ (the time and
#    the seek bar move) and the audio output grows between them; Space
#    pauses, and then two screenshots one second apart are the same and
#    the output stops growing. Space plays on, and a click (through the X
#    server) at half the seek slider's width moves the counter to half the
#    file's length: the counter's region on the screen changes, and the
#    text the counter shows, read through the driver, is within a second
#    of it. Closing the window saves config.xml in the data folder with
#    the list; a second start with no file in the same data folder shows
#    its counter within two seconds of where it was left, and Space plays
#    the restored list.
# 2. `velmora` itself on its main view gets Ctrl+O through xdotool, as from
#    the keyboard, and shows the file dialog.
# 3. `velmora --batch open_file` starts with the file dialog open.
# 4. `velmora --skin broken.cps` (text that is no skin) reports "Invalid
#    skin xml!" and shows the built-in skin.
# 5. The library (tests/data/ui/person_library and tone.wav scanned by
#    tools/libdb): `velmora_person_driver --batch view_library`, an artist
#    picked by keys, one of its items played (the counter moves); then a
#    second start hands "--batch view_now" over and the Now Playing page
#    shows that list.
# The screenshots are kept in <build>/artefacts/ui/person_view/.
#
#   tools/ui/person_view.sh [build folder]
# Without a folder the ASan build (build/asan) is used; its programs
# velmora, velmora_person_driver and libdb are built first. Needs xvfb,
# imagemagick, x11-utils and xdotool (tools/install-deps.sh); without Xvfb
# the check is skipped, and fails under CI=true. Exit 0 when every step
# holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "person view: xvfb or xdotool is missing"; exit 1; fi
  echo "person view: skipped (no xvfb or xdotool)"; exit 0
fi
build=${1:-$root/build/asan}
build=$(cd "$build" && pwd)
if [ $# -lt 1 ]; then
  "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$build" -j 2 --target velmora velmora_person_driver libdb
fi
program=$build/app/velmora
driver=$build/tests/velmora_person_driver
libdb=$build/tools/libdb/libdb
shots=$build/artefacts/ui/person_view
folder=$root/tests/data/ui/person_view
work=$(mktemp -d)
export XVFB_SCREEN=480x640x24
. "$root/tools/lib/xvfb.sh"
player=
trap end_check EXIT
fail() {
  echo "person view: $*"
  [ -f "$work/run.log" ] && tail -n 20 "$work/run.log"
  exit 1
}

rm -rf "$shots"
mkdir -p "$shots"
printf 'screen = 480x640x32\nworkarea_top = 26\nlibraries = aygshell\n' > "$work/device"
printf '<SKIN><group NAME="unclosed">\n' > "$work/broken.cps"
export VELMORA_DEVICE=$work/device VELMORA_AUDIO_PACE=realtime SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset SDL_VIDEODRIVER VELMORA_SCREEN VELMORA_VIDEO_OUT VELMORA_DRIVER VELMORA_DRIVER_LOG

# A fresh data folder, registry and runtime folder for each start.
fresh() {
  local run=$work/run$1
  mkdir -p "$run/data"
  chmod 700 "$run"
  export VELMORA_DATA_DIR=$run/data VELMORA_REGISTRY=$run/registry XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run
  export XDG_DATA_HOME=$run/share VELMORA_AUDIO_OUT=$run/played.wav
  played=$run/played.wav
}

# Starts a program in the background and waits up to 120 s for its window
# and up to 60 s for more than black in it; sets $player and $geometry.
start() {
  "$@" > "$work/run.log" 2>&1 &
  player=$!
  await_window || fail "$1 showed no window"
  for _ in $(seq 1 120); do
    shoot first
    if [ "$(convert "$shots/first.png" -format "%k" info:)" -gt 8 ]; then return 0; fi
    sleep 0.5
  done
  fail "the window stayed black"
}
# The program's window as $shots/<name>.png.
shoot() {
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$geometry" +repage "$shots/$1.png"
}
# The file dialog shows: its title bar, in the dialogs' title colour, runs
# below the work area's top.
dialog_shown() {
  local pixel
  pixel=$(convert "$shots/$1.png" -format "%[pixel:p{300,36}]" info:)
  [ "$pixel" = "srgb(47,127,208)" ] || [ "$pixel" = "#2F7FD0" ]
}
# Waits up to 20 s for the file dialog; the last screen is $shots/<name>.png.
await_dialog() {
  for _ in $(seq 1 40); do
    shoot "$1"
    if dialog_shown "$1"; then return 0; fi
    sleep 0.5
  done
  fail "$2: no file dialog (see $shots/$1.png)"
}
# Hands one command to the driver and gives the program time to take it.
send() {
  timeout 20 sh -c 'printf "%s\n" "$1" > "$2"' sh "$1" "$work/input" || fail "the driver took no \"$1\""
  sleep "${2:-0.5}"
}
# Hands a question to the driver and prints its answer: the last line of
# the log that holds the question, other than its "done" line.
ask() {
  send "$1" 0
  for _ in $(seq 1 100); do
    if grep -qxF "done $1" "$work/driver.log" 2>/dev/null; then
      grep -F "$1" "$work/driver.log" | grep -v "^done " | tail -n 1
      return 0
    fi
    grep -qxF "unknown $1" "$work/driver.log" 2>/dev/null && fail "the driver could not answer \"$1\""
    sleep 0.1
  done
  fail "the driver did not answer \"$1\""
}
# The counter's text, and $counter its seconds (M:SS or H:MM:SS).
read_counter() {
  shown=$(ask "shown time")
  shown=${shown#shown time: }
  counter=0
  local part
  IFS=: read -ra parts <<< "${shown//[^0-9:]/}"
  for part in "${parts[@]}"; do counter=$((counter * 60 + 10#${part:-0})); done
}
# Waits up to 30 s for the program $player to end by itself.
await_exit() {
  for _ in $(seq 1 300); do kill -0 "$player" 2>/dev/null || { wait "$player" 2>/dev/null || true; player=; return 0; }; sleep 0.1; done
  fail "$1"
}
bytes() { if [ -f "$played" ]; then stat -c %s "$played"; else echo 0; fi; }
# Waits up to 20 s for the audio output to begin; fails with the message.
await_output() {
  for _ in $(seq 1 100); do
    [ "$(bytes)" -gt 0 ] && return 0
    sleep 0.2
  done
  fail "$1"
}
# Two screens one second apart, <name>1 and <name>2: sets $changed (the
# pixels that differ) and the output's size at each, $before and $after.
second() {
  shoot "${1}1"
  before=$(bytes)
  sleep 1
  shoot "${1}2"
  after=$(bytes)
  changed=$(compare -metric AE "$shots/${1}1.png" "$shots/${1}2.png" null: 2>&1 || true)
}

start_display_or_exit

# 1. Through the platform's input queue.
fresh 1
mkfifo "$work/input"
VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start "$driver" --batch view_playing
send "key ctrl o" 1
await_dialog dialog "Ctrl+O"
send "text $folder"
send "key return" 1
send "key down"
send "key down"
send "key return"
send "key tab"
send "key return" 1
await_output "tone.wav did not start playing"
sleep 1
second playing
[[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -gt 0 ] || fail "the screen stood still while playing ($changed)"
[ "$after" -gt "$before" ] || fail "the audio output did not grow while playing ($before, $after bytes)"
echo "person view: playing, $changed pixels changed in a second, the output grew by $((after - before)) bytes"
send "key space" 1.5
second paused
[ "$changed" = 0 ] || fail "the screen moved while paused ($changed pixels)"
[ "$after" -eq "$before" ] || fail "the audio output grew while paused ($before, $after bytes)"
echo "person view: paused, the screen and the output stand still"
send "key space" 1
read -r _ _ left top width height <<< "$(ask "rect seek")"
read -r _ _ time_left time_top time_width time_height <<< "$(ask "rect time")"
x=${geometry#*+}; y=${x#*+}; x=${x%%+*}
shoot seek1
xdotool mousemove --sync $((x + left + width / 2)) $((y + top + height / 2)) click 1
sleep 0.5
shoot seek2
read_counter
region=${time_width}x${time_height}+${time_left}+${time_top}
moved=$(compare -metric AE "$shots/seek1.png[$region]" "$shots/seek2.png[$region]" null: 2>&1 || true)
[[ "$moved" =~ ^[0-9]+$ ]] && [ "$moved" -gt 0 ] || fail "the counter's region did not change on the seek (see $shots/seek2.png)"
[ "$counter" -ge 9 ] && [ "$counter" -le 12 ] || fail "the seek at half of 20 s shows \"$shown\" (see $shots/seek2.png)"
echo "person view: a click at half the seek slider shows \"$shown\""
sleep 1
read_counter
at=$counter
send "close"
await_exit "the program did not end when its window closed"
config=$VELMORA_DATA_DIR/config.xml
[ -f "$config" ] || fail "closing saved no config.xml"
cp "$config" "$shots/config.xml"
[ "$config" -nt "$work/input" ] || fail "config.xml was not saved on closing"
# With the library the list goes to its state row, else to config.xml.
holders=$(grep -rlaF "tone.wav" "$VELMORA_DATA_DIR" || true)
[ -n "$holders" ] || fail "the data folder does not hold the list (see $shots/config.xml)"
echo "person view: closed at $at s, config.xml saved, the list kept in $(basename "$holders")"
: > "$work/driver.log"
played=$work/run1/replayed.wav
VELMORA_AUDIO_OUT=$played VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start "$driver"
sleep 1
shoot restored
read_counter
[ "$counter" -ge $((at - 2)) ] && [ "$counter" -le $((at + 2)) ] ||
  fail "the second start shows \"$shown\", not near $at s (see $shots/restored.png)"
send "key space" 1
await_output "the restored list did not play on Space (see $shots/restored.png)"
echo "person view: a second start restores tone.wav at \"$shown\""
send "close" 1
stop_player

# 2. Ctrl+O from the keyboard, through the X server.
fresh 2
start "$program" --batch view_playing
xdotool search --name '^Velmora$' windowactivate --sync key --clearmodifiers ctrl+o 2>/dev/null ||
  xdotool search --name '^Velmora$' windowfocus --sync key --clearmodifiers ctrl+o
await_dialog xdotool "xdotool Ctrl+O"
stop_player
echo "person view: Ctrl+O through the X server opens the file dialog"

# 3. The batch that opens the dialog.
fresh 3
start "$program" --batch open_file
await_dialog batch "--batch open_file"
stop_player
echo "person view: --batch open_file opens the file dialog"

# 4. A broken skin: the message, then the built-in skin.
fresh 4
start "$program" --skin "$work/broken.cps"
sleep 1
shoot broken
stop_player
grep -q "Invalid skin xml!" "$work/run.log" || fail "--skin broken.cps gave no message"
[ "$(convert "$shots/broken.png" -format "%k" info:)" -gt 8 ] || fail "--skin broken.cps showed no skin"
echo "person view: --skin broken.cps reports the skin and shows the built-in one"

# 5. The library: a folder scanned into a fresh library (tools/libdb), its
#    first page by --batch view_library; Down, Down and Enter open the
#    Artist page, Down, Down and Space check the tagged file's artist,
#    Right goes on to that artist's items and Enter plays the first: the
#    counter moves and the output grows. Then a second start hands
#    "--batch view_now" over to the player, and the Now Playing page shows
#    the list: its rows as the artist's items page showed them, under
#    another head.
fresh 5
mkdir -p "$work/music"
cp "$root/tests/data/ui/person_library/tune.mp3" "$folder/tone.wav" "$work/music/"
"$libdb" scan "$work/music" --data "$VELMORA_DATA_DIR" > "$work/libdb.log" 2>&1 || fail "libdb could not scan $work/music"
VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start "$driver" --batch view_library
shoot library
send "key down"
send "key down"
send "key return" 1
shoot artists
send "key down"
send "key down"
send "key space"
send "key right" 1
send "key down"
shoot items
send "key return" 1
await_output "the artist's item did not start playing (see $shots/items.png)"
second library
[[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -gt 0 ] || fail "the counter stood still while playing ($changed)"
[ "$after" -gt "$before" ] || fail "the audio output did not grow while playing ($before, $after bytes)"
echo "person view: an artist picked by keys plays, $changed pixels changed in a second"
timeout 60 "$program" --batch view_now > "$work/handover.log" 2>&1 || fail "the second start did not hand over"
sleep 1
shoot now
# The head of the page changed, one row holds the item, the next is empty.
head=$(compare -metric AE "$shots/now.png[200x16+0+28]" "$shots/library2.png[200x16+0+28]" null: 2>&1 || true)
[[ "$head" =~ ^[0-9]+$ ]] && [ "$head" -gt 0 ] || fail "--batch view_now did not change the page (see $shots/now.png)"
[ "$(convert "$shots/now.png" -crop 470x28+4+48 +repage -format %k info:)" -gt 8 ] ||
  fail "the Now Playing page shows no item (see $shots/now.png)"
[ "$(convert "$shots/now.png" -crop 470x28+4+80 +repage -format %k info:)" -eq 1 ] ||
  fail "the Now Playing page shows more than the artist's item (see $shots/now.png)"
send "close" 1
stop_player
echo "person view: --batch view_now from a second start shows the list on the Now Playing page"
echo "person view: passed (screens in $shots)"
