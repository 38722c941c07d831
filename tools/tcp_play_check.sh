#!/usr/bin/env bash
# End-to-end check of the TCP stream through the whole player: plays a WAV
# file once from disk and once served by socat over tcp:// on 127.0.0.1, both
# headless into the test audio device, and compares the two outputs.
#   tools/tcp_play_check.sh FILE.wav [velmora binary]
set -euo pipefail
wav=${1:?usage: tools/tcp_play_check.sh FILE.wav [velmora binary]}
root=$(cd "$(dirname "$0")/.." && pwd)
velmora=${2:-$root/build/release/app/velmora}
work=$(mktemp -d)
trap 'kill "${socat_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export VELMORA_DATA_DIR=$work/data SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat -u "FILE:$wav" "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" &
socat_pid=$!
for _ in $(seq 50); do
  ss -ltn "sport = :$port" | grep -q LISTEN && break
  sleep 0.1
done

VELMORA_AUDIO_OUT=$work/local.wav "$velmora" --play "$wav"
VELMORA_AUDIO_OUT=$work/net.wav "$velmora" --play "tcp://127.0.0.1:$port"
if cmp -s "$work/local.wav" "$work/net.wav"; then
  echo "same output: $(stat -c %s "$work/net.wav") bytes"
else
  echo "outputs differ" >&2
  exit 1
fi
