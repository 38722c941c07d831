#!/usr/bin/env bash
# The player's window at real pace against mpv's X11 output: processor time
# (user + sys of the whole process, from /proc/<pid>/stat) to show 20 s of
# a 640x480 H.264 + AAC clip (tools/bench/window_clip.sh) under a virtual X
# display with a window manager, sound into a null device at the pace of
# the clock on both sides (ours: VELMORA_AUDIO_OUT=/dev/null with
# VELMORA_AUDIO_PACE=realtime; mpv: --ao=null).
#   tools/bench/window_compare.sh [-n RUNS] [-b VELMORA_BINARY]
# Each run starts the player on the 23-second clip and reads its
# processor time 2 s and 22 s after the start: the 20 s between are
# playback alone, start-up left out (a run of a one-second cut does not
# serve here: the player repeats its list, so that run would go on
# playing). Runs are interleaved (ours, mpv, ours, mpv ...), RUNS of each
# (default 7); prints the medians and their ratio, ours / mpv. Without -b
# the program is built here (Release, build/bench-release). Needs Xvfb,
# openbox, ffmpeg, x264 and mpv (tools/install-deps.sh --dev).
set -euo pipefail
runs=7
velmora=
while (($#)); do
  case $1 in
    -n) runs=$2; shift 2 ;;
    -b) velmora=$2; shift 2 ;;
    *) echo "usage: $0 [-n RUNS] [-b VELMORA_BINARY]" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb openbox ffmpeg x264 mpv; do
  command -v "$tool" >/dev/null || { echo "window compare: $tool is missing (tools/install-deps.sh --dev)" >&2; exit 1; }
done
if [[ -z $velmora ]]; then
  build="$root/build/bench-release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
  cmake --build "$build" --target velmora >/dev/null
  velmora="$build/app/velmora"
fi
clips="$root/build/bench-window"
"$root/tools/bench/window_clip.sh" "$clips" 23

work=$(mktemp -d)
export XVFB_SCREEN=1280x1024x24
. "$root/tools/lib/xvfb.sh"
trap 'stop_display; rm -rf "$work"' EXIT
start_display_or_exit
start_window_manager || { echo "window compare: openbox did not start" >&2; exit 1; }

hz=$(getconf CLK_TCK)

# cpu_of PID: user + sys seconds of the process so far.
cpu_of() { awk -v hz="$hz" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"; }

# measure KIND CLIP: starts the player on CLIP, prints the processor time
# it took from 2 s to 22 s after its start, then ends it.
measure() {
  local kind=$1 clip=$2 pid first last
  local run="$work/run"
  rm -rf "$run"
  mkdir -p "$run"
  if [[ $kind == ours ]]; then
    VELMORA_DATA_DIR=$run/data VELMORA_REGISTRY=$run/registry XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run \
      XDG_DATA_HOME=$run/share VELMORA_AUDIO_OUT=/dev/null VELMORA_AUDIO_PACE=realtime \
      "$velmora" "$clip" > "$run/log" 2>&1 &
  else
    HOME=$run XDG_CONFIG_HOME=$run mpv --no-config --vo=x11 --ao=null --keep-open=yes --really-quiet \
      "$clip" > "$run/log" 2>&1 &
  fi
  pid=$!
  sleep 2
  first=$(cpu_of "$pid" 2>/dev/null || echo gone)
  sleep 20
  last=$(cpu_of "$pid" 2>/dev/null || echo gone)
  if [[ $first == gone || $last == gone ]]; then
    echo "window compare: $kind ended early on $clip:" >&2
    tail -n 5 "$run/log" >&2
    exit 1
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v a="$first" -v b="$last" 'BEGIN { printf "%.3f", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours=() theirs=()
for ((i = 1; i <= runs; ++i)); do
  for kind in ours mpv; do
    value=$(measure "$kind" "$clips/window_23s.mp4")
    echo "run $i $kind: $value s"
    if [[ $kind == ours ]]; then ours+=("$value"); else theirs+=("$value"); fi
  done
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
echo "median cpu per 20 s: ours $m_ours s, mpv --vo=x11 $m_theirs s, ratio $(awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "%.2f", a / b }')"
