#!/usr/bin/env bash
# Plays a PCM WAV file through the wave output with waveplay, headless into
# the test audio device, and compares what the device played with the
# reference decoder's 16-bit PCM of the same file (ffmpeg -f s16le), after
# the output's fade-in (0x8000 / (0x50000 / (rate x channels)) samples).
#   tools/waveplay_check.sh FILE.wav [waveplay binary]
set -euo pipefail
wav=${1:?usage: tools/waveplay_check.sh FILE.wav [waveplay binary]}
root=$(cd "$(dirname "$0")/.." && pwd)
waveplay=${2:-$root/build/release/tools/waveplay/waveplay}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELMORA_DATA_DIR=$work/data SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy

VELMORA_AUDIO_OUT=$work/out.wav "$waveplay" "$wav"
ffmpeg -v error -i "$wav" -f s16le "$work/ref.raw"
python3 - "$work/out.wav" "$work/ref.raw" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1]) as w:
    rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
    played = w.readframes(w.getnframes())
ref = open(sys.argv[2], 'rb').read()
if width != 2:
    sys.exit(f"the device played {8 * width}-bit samples, not 16-bit")
step = max(0x50000 // (rate * channels), 1)
fade = -(-0x8000 // step)  # samples scaled by the fade-in
if len(played) != len(ref):
    sys.exit(f"played {len(played)} bytes, the reference has {len(ref)}")
if played[2 * fade:] != ref[2 * fade:]:
    a = struct.unpack(f'<{len(played) // 2}h', played)
    b = struct.unpack(f'<{len(ref) // 2}h', ref)
    first = next(i for i in range(fade, len(a)) if a[i] != b[i])
    sys.exit(f"sample {first} differs: played {a[first]}, reference {b[first]}")
print(f"equal after the fade-in: {len(played)} bytes, {rate} Hz, {channels} channel(s); {fade} faded samples")
PY
