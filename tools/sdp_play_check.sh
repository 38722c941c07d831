#!/usr/bin/env bash
# End-to-end check of SDP files through the whole player: ffmpeg sends an
# AAC file (.m4a) as RTP to 127.0.0.1 and writes the session description;
# the player plays that .sdp file headless into the test audio device and
# must end by itself (the silence rule, 15 s after the sender stopped).
# What it played must match ffmpeg's decode of the file over the frames
# received (SNR of at least 60 dB after the output's fade-in).
#   tools/sdp_play_check.sh FILE.m4a [velmora binary]
set -euo pipefail
src=${1:?usage: tools/sdp_play_check.sh FILE.m4a [velmora binary]}
root=$(cd "$(dirname "$0")/.." && pwd)
velmora=${2:-$root/build/release/app/velmora}
work=$(mktemp -d)
trap 'kill "${player_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export VELMORA_DATA_DIR=$work/data SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy

# An even port whose odd neighbour (RTCP) is free as well.
port=$(python3 -c '
import socket
while True:
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); a.bind(("127.0.0.1", 0))
    p = a.getsockname()[1] & ~1
    a.close()
    try:
        held = []
        for q in (p, p + 1):
            held.append(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
            held[-1].bind(("127.0.0.1", q))
        print(p); break
    except OSError:
        pass')
# The description is written as the sender starts: a first, short run
# writes it (the same for the same file and port).
ffmpeg -v error -y -i "$src" -t 0.1 -map 0:a:0 -c copy -f rtp -sdp_file "$work/s.sdp" "rtp://127.0.0.1:$port" </dev/null >/dev/null
ffmpeg -v error -y -i "$src" -map 0:a:0 -f f32le "$work/ref.f32" </dev/null
start=$(date +%s)
VELMORA_AUDIO_OUT=$work/net.wav timeout 120 "$velmora" --play "$work/s.sdp" &
player_pid=$!
for _ in $(seq 50); do
  ss -lun "sport = :$port" | grep -q ":$port" && break
  sleep 0.1
done
ffmpeg -v error -re -i "$src" -map 0:a:0 -c copy -f rtp "rtp://127.0.0.1:$port" </dev/null >/dev/null
wait "$player_pid"
player_pid=
echo "played and ended after $(( $(date +%s) - start )) s"
python3 "$root/tools/pcm_match.py" "$work/ref.f32" "$work/net.wav"
