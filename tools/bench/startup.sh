#!/usr/bin/env bash
# Start-up to first audio of `velmora --play` on a local MP3: the wall time
# from starting the program until the test audio device (VELMORA_AUDIO_OUT)
# has written the first samples (a running-free device writes its first
# buffer at once), and the time of the whole run, on a two-second file;
# mpg123 decoding the same file into a WAV file is timed the same way
# beside it. Each figure is the median of RUNS (default 21) runs of a
# Release build (build/rel, configured and built here), in an empty data
# folder (a first start) and again with the data folder the first run left;
# the three kinds of run take turns (a busy machine slows them alike), and
# the last lines give ours over mpg123's.
#   tools/bench/startup.sh [-n RUNS] [-b BUILD]
set -euo pipefail
runs=21
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/rel
while getopts n:b: option; do
  case $option in
    n) runs=$OPTARG ;;
    b) build=$OPTARG ;;
    *) exit 2 ;;
  esac
done
[[ -f "$build/CMakeCache.txt" ]] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target velmora >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "sine=f=440:d=2:sample_rate=44100" -ac 2 "$tmp/one.wav"
lame --quiet -b 192 "$tmp/one.wav" "$tmp/one.mp3"

python3 - "$build/app/velmora" "$tmp" "$runs" <<'EOF'
import os, statistics, subprocess, sys, time

program, tmp, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = os.path.join(tmp, "out.wav")


def run(command, env):
    """Seconds to the first bytes past a WAV header in out, and to the end."""
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    while child.poll() is None:
        if first is None:
            try:
                if os.stat(out).st_size > 44:
                    first = time.perf_counter() - start
            except FileNotFoundError:
                pass
        time.sleep(0.0002)
    end = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"{command[0]} failed ({child.returncode})")
    return (first if first is not None else end), end


def environment(fresh):
    home = os.path.join(tmp, "home")
    if fresh:
        subprocess.run(["rm", "-rf", home])
    for sub in ("config", "data", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
               VELMORA_AUDIO_OUT=out)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


mp3 = os.path.join(tmp, "one.mp3")
kinds = [
    ("velmora --play (first start)", [program, "--play", mp3], True),
    ("velmora --play (data folder kept)", [program, "--play", mp3], False),
    ("mpg123 -w (into a WAV file)", ["mpg123", "-q", "-w", out, mp3], False),
]
firsts = {name: [] for name, _, _ in kinds}
ends = {name: [] for name, _, _ in kinds}
for i in range(runs):
    for name, command, fresh in kinds:
        first, end = run(command, environment(fresh))
        firsts[name].append(first)
        ends[name].append(end)
print(f"two-second MP3, medians of {runs} runs")
median = {}
for name, _, _ in kinds:
    median[name] = (statistics.median(firsts[name]), statistics.median(ends[name]))
    print(f"{name:<40} first audio {1000 * median[name][0]:6.1f} ms   whole run {1000 * median[name][1]:6.1f} ms")
peer = median[kinds[2][0]]
for name, _, _ in kinds[:2]:
    print(f"{name:<40} first audio {median[name][0] / peer[0]:5.2f} of mpg123   whole run {median[name][1] / peer[1]:5.2f}")
EOF
