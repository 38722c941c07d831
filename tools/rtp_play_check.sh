#!/usr/bin/env bash
# End-to-end check of the RTP stream through the whole player: plays an MPEG
# audio file once from disk and once sent by ffmpeg as RTP to 127.0.0.1,
# both headless into the test audio device, and compares the two outputs
# (same length within one frame, samples within a few steps). The network
# play ends by itself once the sender has been quiet for 15 s.
#   tools/rtp_play_check.sh FILE.mp2 [velmora binary]
set -euo pipefail
src=${1:?usage: tools/rtp_play_check.sh FILE.mp2 [velmora binary]}
root=$(cd "$(dirname "$0")/.." && pwd)
velmora=${2:-$root/build/release/app/velmora}
work=$(mktemp -d)
trap 'kill "${player_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export VELMORA_DATA_DIR=$work/data SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
VELMORA_AUDIO_OUT=$work/local.wav "$velmora" --play "$src"
VELMORA_AUDIO_OUT=$work/net.wav timeout 120 "$velmora" --play "rtp://@127.0.0.1:$port" &
player_pid=$!
for _ in $(seq 50); do
  ss -lun "sport = :$port" | grep -q "127.0.0.1:$port" && break
  sleep 0.1
done
ffmpeg -v error -re -i "$src" -c copy -f rtp "rtp://127.0.0.1:$port" </dev/null
wait "$player_pid"
player_pid=
python3 - "$work/local.wav" "$work/net.wav" <<'EOF'
import struct, sys, wave
def samples(path):
    with wave.open(path) as w:
        data = w.readframes(w.getnframes())
        return struct.unpack("<%dh" % (len(data) // 2), data), w.getnchannels()
local, channels = samples(sys.argv[1])
net, _ = samples(sys.argv[2])
frame = 1152 * channels
print("local %d samples, network %d samples" % (len(local), len(net)))
if abs(len(local) - len(net)) > frame:
    sys.exit("lengths differ by more than one frame")
# After the output's fade-in, at the same place or one frame apart (the
# decoder syncs on the first frame header it sees).
fade = 12000 * channels
best = None
for shift in (0, frame, -frame):
    pairs = [(local[i], net[i + shift]) for i in range(fade, len(local)) if 0 <= i + shift < len(net)]
    if len(pairs) + 2 * frame + fade < len(local):
        continue
    peak = max((abs(a - b) for a, b in pairs), default=0)
    best = peak if best is None else min(best, peak)
print("largest difference", best)
if best is None or best > 4:
    sys.exit("outputs differ")
EOF
