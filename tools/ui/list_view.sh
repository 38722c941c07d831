#!/usr/bin/env bash
# The person's view of the list and of a seek while paused, with the
# built-in skin under a virtual X display of 480 x 640 (Xvfb) with a window
# manager (openbox), through SDL's X11 driver, a fresh data folder and
# VELMORA_AUDIO_OUT at the pace of the clock. The music folder holds
# clip.mp4 (20 s of H.264, key pictures at 0 and 10 s: tests/data/
# paused_seek), my_tone.wav (a name with an underscore), song.flac and
# tune.mp3:
# 1. velmora_person_driver (the program's own start-up and classes, with a
#    driver that puts keys and text into the platform's input queue)
#    starts on its main view; Ctrl+O opens the file dialog, the folder is
#    typed into its path field, Enter lists it and a click on "All" takes
#    every file of it into the list, which plays its first item.
# 2. A second start hands "--batch view_now" over: the Now Playing page
#    lists the four files in the folder's order, each with a title (its
#    tag's, else its file name) and, within a bound, a length other than
#    0:00 (clip.mp4's once it was opened), and the playing row marked.
# 3. Delete removes the focused row (the first); Alt+Down moves the
#    focused row down and Alt+Up back up. Dragging (through the X server:
#    button down on the first row, moves, button up over the last) moves
#    the first row to the end; a click on a row still plays it (its row is
#    marked).
# 4. A second start hands over tune.mp3 and song.flac (in that order): the
#    page lists them in that order with tune.mp3's row marked.
# 5. A second start hands over clip.mp4; Space pauses it, and a click
#    (through the X server) at a quarter of the seek slider moves the
#    paused counter to 0:04-0:06, and the picture changes with it.
# Every wait polls for the state it needs, within its own bound and the
# whole check's ($LIST_VIEW_SECONDS, 480 s); a failure names what it
# waited for and what it saw. The screenshots, the programs' logs and, on
# a failure, the program's stacks are kept in
# <build>/artefacts/ui/list_view/.
#
#   tools/ui/list_view.sh [build folder]
# Without a folder the ASan build (build/asan) is used; its programs
# velmora and velmora_person_driver are built first. Needs xvfb, openbox,
# imagemagick, x11-utils and xdotool (tools/install-deps.sh); without
# Xvfb the check is skipped, and fails under CI=true. Exit 0 when every
# step holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "list view: xvfb or xdotool is missing"; exit 1; fi
  echo "list view: skipped (no xvfb or xdotool)"; exit 0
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
shots=$build/artefacts/ui/list_view
work=$(mktemp -d)
deadline=$((SECONDS + ${LIST_VIEW_SECONDS:-480}))
export XVFB_SCREEN=480x640x24
. "$root/tools/lib/xvfb.sh"
player=
log=
trap end_check EXIT

# Fails with the message: what was waited for and what was seen. The
# program's stacks (when it still runs), its log, the driver's answers and
# a last screen are left beside the screenshots.
fail() {
  echo "list view: $*"
  if [ -n "${player:-}" ] && kill -0 "$player" 2>/dev/null && command -v gdb >/dev/null; then
    timeout 120 gdb -p "$player" -batch -ex 'thread apply all bt' > "$shots/stacks.txt" 2>&1 || true
    echo "list view: the program's stacks are in $shots/stacks.txt"
  fi
  if [ -n "${DISPLAY:-}" ]; then
    timeout 30 import -window root "$shots/failed.png" 2>/dev/null || true
    timeout 30 xwininfo -root -tree > "$shots/windows.txt" 2>&1 || true
  fi
  [ -f "$work/driver.log" ] && cp "$work/driver.log" "$shots/"
  [ -f "$work/openbox.log" ] && cp "$work/openbox.log" "$shots/"
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "list view: the last lines of $log:"
    tail -n 20 "$log"
  fi
  echo "list view: screens and logs in $shots"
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
      [ "$SECONDS" -ge "$deadline" ] && what="$what (the check's bound of ${LIST_VIEW_SECONDS:-480} s is up)"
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
unset SDL_VIDEODRIVER VELMORA_SCREEN VELMORA_VIDEO_OUT
run=$work/run
mkdir -p "$run/data"
chmod 700 "$run"
export VELMORA_DATA_DIR=$run/data VELMORA_REGISTRY=$run/registry XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run
export XDG_DATA_HOME=$run/share VELMORA_AUDIO_OUT=$run/played.wav
export VELMORA_DRIVER=$work/input VELMORA_DRIVER_LOG=$work/driver.log
music=$work/music
mkdir -p "$music"
cp "$root/tests/data/paused_seek/seek.mp4" "$music/clip.mp4"
cp "$root/tests/data/ui/person_view/tone.wav" "$music/my_tone.wav"
cp "$root/tests/data/library/scan/flac/song.flac" "$music/song.flac"
cp "$root/tests/data/ui/person_library/tune.mp3" "$music/tune.mp3"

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
dialog_shown() {
  shoot "$1"
  # Under a window manager the window has a frame: the title colour is
  # looked for along a column of the dialog's title bar.
  seen="no dialog title colour in $shots/$1.png"
  timeout 60 convert "$shots/$1.png" -crop 1x80+300+0 +repage txt:- 2>/dev/null | grep -qi "#2F7FD0"
}
send() {
  timeout 60 sh -c 'printf "%s\n" "$1" > "$2"' sh "$1" "$work/input" || fail "the driver took no \"$1\" in 60 s"
}
# query QUESTION: the driver's answer lines to it in $answers (its "done"
# line left out), the last one in $answer.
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
  answers=
  if grep -qxF "done $1" <<< "$lines"; then
    answers=$(grep -F "$1" <<< "$lines" | grep -v "^done " || true)
    answer=$(tail -n 1 <<< "$answers")
    return 0
  fi
  grep -qxF "unknown $1" <<< "$lines" && return 0
  seen="no answer in $work/driver.log"
  return 1
}
ask() {
  query "$1"
  [ -n "$answer" ] || fail "the driver could not answer \"$1\""
}
settle() { ask state; }
# The rows of the Now Playing list: $rows, one "N MARK TEXTS" a line.
read_rows() {
  query "rows nowlist"
  rows=$(grep "^rows nowlist: " <<< "$answers" | sed 's/^rows nowlist: //' || true)
  seen="the rows: $(tr '\n' ';' <<< "$rows")"
}
# rows_are TITLE...: the list holds rows of these titles in this order
# (the last of a row's texts starts with the title).
rows_are() {
  read_rows
  local i=0 title line
  [ "$(grep -c . <<< "$rows")" -eq $# ] || return 1
  for title in "$@"; do
    line=$(sed -n "$((i + 1))p" <<< "$rows")
    line=${line##* | }
    line=${line#[0-9]* [-*] }
    [[ "$line" == "$title"* ]] || return 1
    i=$((i + 1))
  done
}
# drag_row FROM TO: the pointer through the X server presses on row FROM
# of the Now Playing list, moves in steps to row TO and lets go there.
drag_row() {
  ask "rect nowlist"
  read -r _ _ left top width _ <<< "$answer"
  local x=${geometry#*+} y row=32 step
  y=${x#*+}; x=${x%%+*}
  x=$((x + left + width / 2)); y=$((y + top + row * $1 + row / 2))
  timeout 30 xdotool mousemove $x $y mousedown 1 || fail "xdotool could not press on row $1"
  for step in 1 2 3 4; do
    timeout 30 xdotool mousemove $x $((y + row * ($2 - $1) * step / 4)) || fail "xdotool could not move the pointer"
    sleep 0.1
  done
  shoot dragging
  timeout 30 xdotool mouseup 1 || fail "xdotool could not let go"
}
# click_row N: a click through the X server in the middle of row N.
click_row() {
  ask "rect nowlist"
  read -r _ _ left top width _ <<< "$answer"
  local x=${geometry#*+} y
  y=${x#*+}; x=${x%%+*}
  timeout 30 xdotool mousemove $((x + left + width / 2)) $((y + top + 32 * $1 + 16)) click 1 ||
    fail "xdotool could not click row $1"
}
# Every row shows a length other than 0:00.
lengths_known() {
  read_rows
  [ -n "$rows" ] || return 1
  ! grep -Eq "(^[0-9]+ . |\| )0:00( \||$)" <<< "$rows" || return 1
  [ "$(grep -Ec "(^[0-9]+ . |\| )[0-9]+:[0-9][0-9]( \||$)" <<< "$rows")" -eq "$(grep -c . <<< "$rows")" ]
}
# marked N: row N alone is marked as playing.
marked() {
  read_rows
  [ "$(grep -c "^[0-9]* \*" <<< "$rows")" -eq 1 ] && grep -q "^$1 \*" <<< "$rows"
}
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
counter_within() { read_counter && [ "$counter" -ge "$1" ] && [ "$counter" -le "$2" ]; }
# The program $player ended by itself.
ended() {
  if kill -0 "$player" 2>/dev/null; then seen="the program still running"; return 1; fi
  wait "$player" 2>/dev/null || true
  player=
}
bytes() { if [ -f "$VELMORA_AUDIO_OUT" ]; then stat -c %s "$VELMORA_AUDIO_OUT"; else echo 0; fi; }
output_started() {
  seen="$(bytes) bytes in $VELMORA_AUDIO_OUT"
  [ "$(bytes)" -gt 0 ]
}
# handover NAME ARGS...: a second start of the program hands its command
# line over and ends.
handover() {
  local name=$1
  shift
  timeout 120 "$program" "$@" > "$shots/$name.log" 2>&1 || fail "the second start did not hand over (see $shots/$name.log)"
}
# click_at GADGET FRACTION: a click through the X server at FRACTION
# (percent) of the named gadget's width, in its middle row.
click_at() {
  ask "rect $1"
  read -r _ _ left top width height <<< "$answer"
  local x=${geometry#*+} y
  y=${x#*+}; x=${x%%+*}
  timeout 30 xdotool mousemove $((x + left + width * $2 / 100)) $((y + top + height / 2)) click 1 ||
    fail "xdotool could not click $1"
}

start_display_or_exit
start_window_manager || fail "openbox did not take the screen (see $work/openbox.log)"

# 1. The folder's files by "All" in the file dialog.
mkfifo "$work/input"
log=$shots/player.log
"$driver" --batch view_playing > "$log" 2>&1 &
player=$!
await 120 "the window of the player" window_shown
await 120 "more than black in the window" not_black first
send "key ctrl o"
await 60 "the file dialog after Ctrl+O" dialog_shown dialog
send "text $music"
send "key return"
settle
shoot listed
click_at fd_all 50
await 60 "the list to start playing after All (the audio output)" output_started
echo "list view: All in the file dialog took the folder and plays"

# 2. The Now Playing page: the folder's files in order, titled, with their
#    lengths and the playing row marked.
handover now --batch view_now
await 60 "the Now Playing page with the folder's four files in order" rows_are clip my_tone "Comment Title flac" "Morning Tune"
await 60 "every row's length (not 0:00)" lengths_known
await 60 "one row marked as playing" marked "[0-9]"
shoot now
echo "list view: the Now Playing page lists the folder's four files with their lengths"

# 3. Delete and the key pair that moves rows: Down puts the focus on the
#    first row.
send "key down"
settle
send "key delete"
await 60 "Delete to remove the focused row (clip.mp4)" rows_are my_tone "Comment Title flac" "Morning Tune"
shoot deleted
send "key alt down"
await 60 "Alt+Down to move the focused row down" rows_are "Comment Title flac" my_tone "Morning Tune"
send "key alt up"
await 60 "Alt+Up to move it back up" rows_are my_tone "Comment Title flac" "Morning Tune"
shoot moved
echo "list view: Delete removes a row, Alt+Down and Alt+Up move one"
drag_row 0 2
await 60 "a drag from the first row to the last to move it there" rows_are "Comment Title flac" "Morning Tune" my_tone
shoot dragged
click_row 1
await 60 "a click on the second row to play it (its row marked)" marked 1
shoot tapped
echo "list view: dragging moves a row to where it is let go; a click still plays its row"

# 4. A hand-over keeps its order and marks what it plays.
handover given "$music/tune.mp3" "$music/song.flac"
await 60 "the handed-over list in its order" rows_are "Morning Tune" "Comment Title flac"
await 60 "the handed-over list's first row marked" marked 0
shoot handed
echo "list view: a hand-over of tune.mp3 and song.flac shows them in order, the first marked"

# 5. A seek while paused in the video.
handover clip "$music/clip.mp4"
await 60 "the video to play (the counter past 0:01)" counter_within 1 9
send "key space"
settle
shoot paused
read_counter || fail "no counter while paused"
paused=$shown
click_at seek 25
await 60 "the counter at 0:04 to 0:06 after a click at a quarter of the seek slider" counter_within 4 6
sleep 1
shoot sought
changed=$(differ paused sought)
[[ "$changed" =~ ^[0-9]+$ ]] && [ "$changed" -gt 0 ] || fail "the picture did not change with the seek from \"$paused\" (see $shots/sought.png)"
await 30 "more than black after the seek" not_black sought
echo "list view: a click at a quarter of the seek slider while paused shows \"$shown\" and its picture"
send "close"
await 60 "the program to end when its window closed" ended
echo "list view: passed in $SECONDS s (screens in $shots)"
