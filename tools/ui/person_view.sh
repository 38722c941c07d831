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
#    Enter confirms. The screen changes and the audio output grows while
#    it plays; Space pauses, and then two screenshots one second apart are
#    the same and the output stops growing. A click (through the X server)
#    at half the seek slider's width moves the paused counter to half the
#    file's length: the text the counter shows, read through the driver,
#    reads 9 to 12 s, and its region on the screen changes with it.
#    Closing the window saves config.xml in the data folder with the list;
#    a second start with no file in the same data folder shows its counter
#    within two seconds of where it was left, and Space plays the restored
#    list.
# 2. `velmora` itself on its main view gets Ctrl+O through xdotool, as from
#    the keyboard, and shows the file dialog.
# 3. `velmora --batch open_file` starts with the file dialog open.
# 4. `velmora --skin broken.cps` (text that is no skin) reports "Invalid
#    skin xml!" and shows the built-in skin.
# 5. The library (tests/data/ui/person_library and tone.wav scanned by
#    tools/libdb): `velmora_person_driver --batch view_library`, the
#    Artist page's field selection turned to Year and back by a right
#    click and its menu, an artist
#    picked by keys, one of its items played (the counter moves); then a
#    second start hands "--batch view_now" over and the Now Playing page
#    shows that list.
# Every wait polls for the state it needs, within its own bound and the
# whole check's ($PERSON_VIEW_SECONDS, 480 s); a failure names what it
# waited for and what it saw. The screenshots, the programs' logs and, on
# a failure, the program's stacks are kept in
# <build>/artefacts/ui/person_view/.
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
  "$root/tools/install-deps.sh" --test
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$build" -j 2 --target velmora velmora_person_driver libdb
fi
program=$build/app/velmora
driver=$build/tests/velmora_person_driver
libdb=$build/tools/libdb/libdb
shots=$build/artefacts/ui/person_view
folder=$root/tests/data/ui/person_view
work=$(mktemp -d)
# The whole check's bound (a quiet machine needs about 90 s, a loaded one
# with two cores about three times that); every wait polls for the state it
# needs and gives up at this bound at the latest.
deadline=$((SECONDS + ${PERSON_VIEW_SECONDS:-480}))
export XVFB_SCREEN=480x640x24
. "$root/tools/lib/xvfb.sh"
player=
log=
trap end_check EXIT

# Fails with the message: what was waited for and what was seen. The
# program's stacks (when it still runs), its log, the driver's answers and
# a last screen are left beside the screenshots.
fail() {
  echo "person view: $*"
  if [ -n "${player:-}" ] && kill -0 "$player" 2>/dev/null && command -v gdb >/dev/null; then
    timeout 120 gdb -p "$player" -batch -ex 'thread apply all bt' > "$shots/stacks.txt" 2>&1 || true
    echo "person view: the program's stacks are in $shots/stacks.txt"
  fi
  if [ -n "${DISPLAY:-}" ]; then
    timeout 30 import -window root "$shots/failed.png" 2>/dev/null || true
    timeout 30 xwininfo -root -tree > "$shots/windows.txt" 2>&1 || true
  fi
  [ -f "$work/driver.log" ] && cp "$work/driver.log" "$shots/"
  [ -f "$work/xvfb.log" ] && cp "$work/xvfb.log" "$shots/"
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "person view: the last lines of $log:"
    tail -n 20 "$log"
  fi
  echo "person view: screens and logs in $shots"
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
      [ "$SECONDS" -ge "$deadline" ] && what="$what (the check's bound of ${PERSON_VIEW_SECONDS:-480} s is up)"
      fail "waited for $what; saw ${seen:-nothing}"
    fi
    sleep 0.2
  done
}

rm -rf "$shots"
mkdir -p "$shots"
printf 'screen = 480x640x32\nworkarea_top = 26\nlibraries = aygshell\n' > "$work/device"
printf '<SKIN><group NAME="unclosed">\n' > "$work/broken.cps"
export VELMORA_DEVICE=$work/device VELMORA_AUDIO_PACE=realtime SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# ImageMagick on one thread: its thread pool only waits on a loaded machine.
export MAGICK_THREAD_LIMIT=1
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

# start NAME PROGRAM ARGS...: starts the program in the background, its log
# in $shots/NAME.log, and waits for its window and for more than black in
# it; sets $player and $geometry.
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
# The number of colours in $shots/<name>.png (or a part of it: a crop).
colours() { timeout 60 convert "$shots/$1.png" ${2:+-crop "$2" +repage} -format "%k" info: 2>/dev/null || echo 0; }
# The number of pixels that differ between two of the screens (or parts).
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
# The file dialog shows: its title bar, in the dialogs' title colour, runs
# below the work area's top.
dialog_shown() {
  local pixel
  shoot "$1"
  pixel=$(timeout 60 convert "$shots/$1.png" -format "%[pixel:p{300,36}]" info: || true)
  seen="$pixel at the title bar's place in $shots/$1.png"
  [ "$pixel" = "srgb(47,127,208)" ] || [ "$pixel" = "#2F7FD0" ]
}
# Hands one command to the driver.
send() {
  timeout 60 sh -c 'printf "%s\n" "$1" > "$2"' sh "$1" "$work/input" || fail "the driver took no \"$1\" in 60 s"
}
# query QUESTION: hands a question to the driver and waits for its answer:
# $answer, the last line the driver wrote for it other than its "done" line
# (empty when the driver could not answer).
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
# Asks, and fails when the driver could not answer.
ask() {
  query "$1"
  [ -n "$answer" ] || fail "the driver could not answer \"$1\""
}
# The keys and text sent before have been taken: the driver answers on the
# UI thread's ticks, which come after the input waiting.
settle() { ask state; }
# The counter's text in $shown and its seconds (M:SS or H:MM:SS) in
# $counter; false while no counter shows.
read_counter() {
  query "shown time"
  [ -n "$answer" ] || { shown=; seen="no counter shown"; return 1; }
  shown=${answer#shown time: }
  counter=0
  local part
  IFS=: read -ra parts <<< "${shown//[^0-9:]/}"
  for part in "${parts[@]}"; do counter=$((counter * 60 + 10#${part:-0})); done
  seen="the counter at \"$shown\""
}
# counter_within LOW HIGH: the counter shows LOW to HIGH seconds.
counter_within() { read_counter && [ "$counter" -ge "$1" ] && [ "$counter" -le "$2" ]; }
# The program $player ended by itself; $status is its exit status.
ended() {
  if kill -0 "$player" 2>/dev/null; then seen="the program still running"; return 1; fi
  status=0
  wait "$player" 2>/dev/null || status=$?
  player=
}
bytes() { if [ -f "$played" ]; then stat -c %s "$played"; else echo 0; fi; }
output_started() {
  seen="$(bytes) bytes in $played"
  [ "$(bytes)" -gt 0 ]
}
# moving NAME: a screen $shots/<name>2.png that differs from
# $shots/<name>1.png, taken after the output grew past $before bytes.
moving() {
  after=$(bytes)
  shoot "${1}2"
  changed=$(differ "${1}1" "${1}2")
  seen="$changed pixels changed, the output at $after bytes (from $before)"
  [ "$after" -gt "$before" ] && [[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -gt 0 ]
}
# still NAME: two screens one second apart, <name>1 and <name>2, are the
# same and the output did not grow between them.
still() {
  shoot "${1}1"
  before=$(bytes)
  sleep 1
  shoot "${1}2"
  after=$(bytes)
  changed=$(differ "${1}1" "${1}2")
  seen="$changed pixels changed in a second, the output from $before to $after bytes"
  [ "$changed" = 0 ] && [ "$after" -eq "$before" ]
}
# region_changed FIRST SECOND REGION: the region differs between the screens.
region_changed() {
  shoot "$2"
  moved=$(differ "$1" "$2" "$3")
  seen="$moved pixels changed in the region $3 of $shots/$2.png"
  [[ "$moved" =~ ^[0-9]+$ ]] && [ "$moved" -gt 0 ]
}
# playing NAME: the screen and the output move ($shots/<name>1.png and 2).
playing() {
  shoot "${1}1"
  before=$(bytes)
  await 60 "the screen and the audio output to move while playing" moving "$1"
}

start_display_or_exit

# 1. Through the platform's input queue.
fresh 1
mkfifo "$work/input"
VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start first "$driver" --batch view_playing
send "key ctrl o"
await 60 "the file dialog after Ctrl+O" dialog_shown dialog
for command in "text $folder" "key return" "key down" "key down" "key return" "key tab" "key return"; do
  send "$command"
done
await 60 "tone.wav to start playing (the audio output)" output_started
playing playing
echo "person view: playing, $changed pixels changed, the output grew by $((after - before)) bytes"
send "key space"
await 60 "the screen and the output to stand still after Space" still paused
echo "person view: paused, the screen and the output stand still"
# The seek while paused: the counter then holds where the click put it.
read_counter || fail "no counter shows while paused"
[ "$counter" -lt 9 ] || [ "$counter" -gt 12 ] || echo "person view: paused at \"$shown\", already near half"
paused=$shown
ask "rect seek"
read -r _ _ left top width height <<< "$answer"
ask "rect time"
read -r _ _ time_left time_top time_width time_height <<< "$answer"
x=${geometry#*+}; y=${x#*+}; x=${x%%+*}
shoot seek1
timeout 30 xdotool mousemove $((x + left + width / 2)) $((y + top + height / 2)) click 1 ||
  fail "xdotool could not click the seek slider"
await 60 "the counter at 9 to 12 s after a click at half the seek slider of the 20 s file" counter_within 9 12
if [ "$shown" != "$paused" ]; then
  await 60 "the counter's region to show \"$shown\"" region_changed seek1 seek2 \
    "${time_width}x${time_height}+${time_left}+${time_top}"
fi
echo "person view: a click at half the seek slider shows \"$shown\""
at=$counter
send "close"
await 60 "the program to end when its window closed" ended
config=$VELMORA_DATA_DIR/config.xml
[ -f "$config" ] || fail "closing saved no config.xml (the program ended with status $status; the data folder holds: $(ls -A "$VELMORA_DATA_DIR" | tr '\n' ' '))"
cp "$config" "$shots/config.xml"
[ "$config" -nt "$work/input" ] || fail "config.xml was not saved on closing"
# With the library the list goes to its state row, else to config.xml.
holders=$(grep -rlaF "tone.wav" "$VELMORA_DATA_DIR" || true)
[ -n "$holders" ] || fail "the data folder does not hold the list (see $shots/config.xml)"
echo "person view: closed at $at s, config.xml saved, the list kept in $(basename "$holders")"
: > "$work/driver.log"
played=$work/run1/replayed.wav
VELMORA_AUDIO_OUT=$played VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start restored "$driver"
await 60 "the second start's counter within 2 s of $at s" counter_within $((at - 2)) $((at + 2))
shoot restored
send "key space"
await 60 "the restored list to play on Space (the audio output)" output_started
echo "person view: a second start restores tone.wav at \"$shown\""
send "close"
await 60 "the program to end when its window closed" ended

# 2. Ctrl+O from the keyboard, through the X server: the window gets the
#    focus (there is no window manager to activate it) and the keys.
fresh 2
start xdotool "$program" --batch view_playing
window=$(timeout 30 xwininfo -name Velmora -int 2>/dev/null | awk '/Window id:/{print $4; exit}' || true)
[ -n "$window" ] || fail "xwininfo found no window named Velmora"
focused() {
  timeout 30 xdotool windowfocus "$window" 2>/dev/null || true
  local now
  now=$(timeout 30 xdotool getwindowfocus 2>/dev/null || true)
  seen="the focus on window ${now:-none}"
  [ "$now" = "$window" ]
}
await 60 "the X focus on the window $window" focused
timeout 30 xdotool key --clearmodifiers ctrl+o || fail "xdotool could not press Ctrl+O"
await 60 "the file dialog after Ctrl+O through the X server" dialog_shown xdotool
stop_player
echo "person view: Ctrl+O through the X server opens the file dialog"

# 3. The batch that opens the dialog.
fresh 3
start batch "$program" --batch open_file
await 60 "the file dialog of --batch open_file" dialog_shown batch
stop_player
echo "person view: --batch open_file opens the file dialog"

# 4. A broken skin: the message, then the built-in skin.
fresh 4
start broken "$program" --skin "$work/broken.cps"
reported() { seen="no \"Invalid skin xml!\" in $log"; grep -q "Invalid skin xml!" "$log"; }
await 60 "the message on --skin broken.cps" reported
await 60 "the built-in skin after --skin broken.cps" not_black broken
stop_player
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
timeout 120 "$libdb" scan "$work/music" --data "$VELMORA_DATA_DIR" > "$shots/libdb.log" 2>&1 ||
  fail "libdb could not scan $work/music (see $shots/libdb.log)"
: > "$work/driver.log"
VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log start library "$driver" --batch view_library
shoot library
for command in "key down" "key down" "key return"; do send "$command"; done
settle
shoot artists
# The Artist page's head is its field selection: a right click (through
# the X server) opens the menu of the fields; five Downs and Enter choose
# Year (the fifth entry) and the head and the list follow; the same way
# back to Artist (the first entry) for what follows.
field_is() {
  query "shown fieldname"
  seen="the head reads \"${answer#shown fieldname: }\""
  [ "${answer#shown fieldname: }" = "$1" ]
}
choose_field() {
  local key
  ask "rect fieldsel"
  read -r _ _ left top width height <<< "$answer"
  x=${geometry#*+}; y=${x#*+}; x=${x%%+*}
  timeout 30 xdotool mousemove $((x + left + 30)) $((y + top + height / 2)) click 3 ||
    fail "xdotool could not right-click the field selection"
  sleep 1
  shoot "$1"
  for ((key = 0; key < $2; key++)); do timeout 30 xdotool key Down || fail "xdotool could not press Down"; done
  timeout 30 xdotool key Return || fail "xdotool could not press Return"
}
await 30 "the Artist page's head to read Artist" field_is Artist
choose_field field_menu 5
await 30 "the head to read Year after choosing it in its menu (see $shots/field_menu.png)" field_is Year
shoot field_year
choose_field field_menu_back 1
await 30 "the head to read Artist again" field_is Artist
echo "person view: the field selection's menu turned the Artist page to Year and back"
for command in "key down" "key down" "key space" "key right"; do send "$command"; done
settle
send "key down"
settle
shoot items
send "key return"
await 60 "the artist's item to start playing (see $shots/items.png)" output_started
playing library
echo "person view: an artist picked by keys plays, $changed pixels changed"
timeout 120 "$program" --batch view_now > "$shots/handover.log" 2>&1 ||
  fail "the second start did not hand over (see $shots/handover.log)"
# The head of the page changed, one row holds the item, the next is empty.
now_shown() {
  shoot now
  local head row next
  head=$(differ now library2 200x16+0+28)
  row=$(colours now 470x28+4+48)
  next=$(colours now 470x28+4+80)
  seen="$head pixels of the head changed, $row colours in the first row, $next in the second (see $shots/now.png)"
  [[ "$head" =~ ^[0-9]+$ ]] && [ "$head" -gt 0 ] && [ "$row" -gt 8 ] && [ "$next" -eq 1 ]
}
await 60 "the Now Playing page with the artist's item alone" now_shown
send "close"
await 60 "the program to end when its window closed" ended
echo "person view: --batch view_now from a second start shows the list on the Now Playing page"
echo "person view: passed in $SECONDS s (screens in $shots)"
