#!/usr/bin/env bash
# The hand-over on a Linux desktop: under a virtual X display (Xvfb) the
# program with a recording application window (the test build's
# velmora_handover_app: the real start-up, run loop and window procedure)
# starts through SDL's real X11 driver with a test skin that opens a modal
# dialog and another window. A second start with a relative file name must
# end at once with status 0 and leave one process, whose window shows on
# the display, whose dialog has come to the front and whose application
# window has received the file, made absolute.
#
#   tools/handover_screen_check.sh [velmora_handover_app binary]
# Without a binary the ASan test build's is built first. Needs xvfb and
# x11-utils (tools/install-deps.sh); without xvfb-run the check is skipped,
# and fails under CI=true. Exit 0 when everything holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v xvfb-run >/dev/null || ! command -v Xvfb >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "handover screen check: xvfb is missing"; exit 1; fi
  echo "handover screen check: skipped (no xvfb)"; exit 0
fi
if [ $# -ge 1 ] && [ -n "$1" ]; then
  app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
  cmake --build "$root/build/asan" -j 3 --target velmora_handover_app
  app=$root/build/asan/tests/velmora_handover_app
fi
work=$(mktemp -d)
. "$root/tools/lib/xvfb.sh"
first=
cleanup() {
  if [ -n "$first" ]; then kill -KILL "$first" 2>/dev/null || true; fi
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "handover screen check: $*"
  echo "--- record"; cat "$work/record" 2>/dev/null || true
  echo "--- first start"; cat "$work/first.log" 2>/dev/null || true
  exit 1
}

mkdir -p "$work/data" "$work/runtime" "$work/music"
chmod 700 "$work/runtime"
export VELMORA_DATA_DIR=$work/data VELMORA_REGISTRY=$work/registry XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11 ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export VELMORA_TEST_RECORD=$work/record VELMORA_TEST_SKIN=$work/skin.xml
unset VELMORA_SCREEN VELMORA_DEVICE VELMORA_TEST_SLOW_START
cat > "$work/skin.xml" <<'SKIN'
<SKIN>
<application NAME="main" Title="Main"><mode NAME="m" DEFAULT="1"/></application>
<window NAME="dlg" Title="Dialog"><mode NAME="d" DEFAULT="1"/></window>
<window NAME="other" Title="Other"><mode NAME="o" DEFAULT="1"/></window>
</SKIN>
SKIN
start_display_or_exit

"$app" > "$work/first.log" 2>&1 &
first=$!
# Up to 120 s on a loaded machine for the window and the other window over
# the dialog.
for _ in $(seq 1 1200); do
  if grep -qx "active Other" "$work/record" 2>/dev/null; then break; fi
  kill -0 $first 2>/dev/null || fail "the first start ended"
  sleep 0.1
done
grep -qx "active Other" "$work/record" 2>/dev/null || fail "the first start's windows did not show"
xwininfo -root -tree > "$work/tree.txt"; grep -q "\"Velmora\"" "$work/tree.txt" || { cat "$work/tree.txt"; fail "no window on the display"; }

status=0
(cd "$work/music" && timeout 120 "$app" "song one.mp3" > "$work/second.log" 2>&1) || status=$?
[ $status -eq 0 ] || { cat "$work/second.log"; fail "the second start ended with $status"; }
kill -0 $first 2>/dev/null || fail "the first start is gone"
want="command line \"$(printf '%s' "$work/music/song one.mp3" | tr / '\\')\""
for _ in $(seq 1 600); do
  if grep -qxF "$want" "$work/record" && sed -n '/^active Other$/,$p' "$work/record" | grep -qx "active Dialog"; then
    break
  fi
  sleep 0.1
done
grep -qxF "$want" "$work/record" || fail "the file did not arrive"
sed -n '/^active Other$/,$p' "$work/record" | grep -qx "active Dialog" || fail "the dialog did not come to the front"

# The first start ends when asked; one process was left until then.
timeout 120 "$app" --exit-test > /dev/null 2>&1 || fail "the closing start failed"
for _ in $(seq 1 600); do kill -0 $first 2>/dev/null || break; sleep 0.1; done
kill -0 $first 2>/dev/null && fail "the first start did not end"
status=0
wait $first || status=$?
first=
[ $status -eq 0 ] || fail "the first start ended with $status"
echo "handover screen check: the second start handed over its file and ended; the dialog came to the front"
