# A virtual X display for the window checks (sourced by tools/*check.sh).
# The display picks a free number itself (-displayfd) and says when it is
# ready: several checks at once on one machine never race for the same
# number. Needs $work (a folder of the caller's); sets $xvfb and DISPLAY.
# $XVFB_SCREEN gives the screen (default 800x600x24).
xvfb=
wm=

# Starts the window manager (openbox) on $DISPLAY, as a desktop has one:
# title bars, moves, resizes, maximise and minimise reach the program as
# they do on a person's desktop. False when it is not installed or did not
# take the screen within 30 s. stop_display stops it too.
start_window_manager() {
  command -v openbox >/dev/null || return 1
  openbox --sm-disable > "$work/openbox.log" 2>&1 &
  wm=$!
  # openbox owns the selection WM_S0 once it manages the screen.
  for _ in $(seq 1 300); do
    if timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      return 0
    fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# Stops the display (the caller's cleanup runs it).
stop_display() {
  if [ -n "$wm" ]; then
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  fi
  wm=
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    # A server that does not end within 10 s is killed.
    for _ in $(seq 100); do kill -0 "$xvfb" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  xvfb=
}

# Starts Xvfb on a display it chooses; sets DISPLAY. False when it did not
# come up within 30 s. The server never resets when its last client leaves
# (-noreset): a server choosing its number removes the socket files of the
# numbers it tries, and a server that reset without its file refused or
# hung new clients, the program's among them.
start_display() {
  : > "$work/display"
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-800x600x24}" -nolisten tcp -noreset 3> "$work/display" 2> "$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 1 300); do
    if [ -s "$work/display" ] && grep -q . "$work/display"; then
      DISPLAY=:$(head -n 1 "$work/display")
      export DISPLAY
      return 0
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  stop_display
  return 1
}

# Three tries; exits with the log when none came up.
start_display_or_exit() {
  for _ in 1 2 3; do
    if start_display; then return 0; fi
  done
  echo "$(basename "$0"): the virtual display did not start"
  cat "$work/xvfb.log"
  exit 1
}

# Waits up to 120 s (a loaded machine) for the program $player to show its
# window "Velmora"; sets $geometry (WxH+X+Y). The window is asked for until
# its geometry reads whole: a program that falls back from one skin to
# another may replace its first window. False when the program ended or no
# window appeared.
await_window() {
  geometry=
  for _ in $(seq 1 1200); do
    kill -0 "$player" 2>/dev/null || return 1
    if window_geometry; then return 0; fi
    sleep 0.1
  done
  return 1
}

# One look for the window "Velmora" (or the one xwininfo's arguments name,
# e.g. -id ID): sets $geometry (WxH+X+Y) and is true when its geometry reads
# whole (a stuck X client gives up after 30 s).
window_geometry() {
  if [ $# -eq 0 ]; then set -- -name Velmora; fi
  geometry=$(timeout 30 xwininfo "$@" 2>/dev/null |
    awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print w"x"h"+"x"+"y}' || true)
  [ -n "$geometry" ] && [ "$geometry" != "x++" ]
}

# shoot NAME: the screen into $work/screen.png and the window "Velmora" cut
# out of it into $shots/NAME.png, at where the window is now: the window
# manager may frame or move it after it first showed (a few looks while it
# is between two states of the frame).
shoot() {
  local tries=0
  until window_geometry; do
    tries=$((tries + 1))
    [ "$tries" -lt 25 ] || fail "the window is gone"
    sleep 0.2
  done
  timeout 60 import -window root "$work/screen.png" || fail "import could not read the screen"
  timeout 60 convert "$work/screen.png" -crop "$geometry" +repage "$shots/$1.png" || fail "convert could not cut the window"
}

# Ends the program $player: SIGTERM (SDL makes it a quit), SIGKILL after
# 10 s.
stop_player() {
  if [ -z "${player:-}" ]; then return 0; fi
  kill -TERM "$player" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  player=
}

# The exit trap of a check that runs one program at a time ($player, its
# process id or empty): that program killed, the display stopped, $work
# removed.
end_check() {
  if [ -n "${player:-}" ]; then kill -KILL "$player" 2>/dev/null || true; fi
  stop_display
  rm -rf "$work"
}
