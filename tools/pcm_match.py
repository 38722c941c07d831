#!/usr/bin/env python3
"""Compares what the player played (a WAV of 16-bit samples) with a
reference decode (32-bit float samples, interleaved) of the same audio when
the network play may have lost frames at the ends: the best whole-frame
shift, then the SNR after the output's fade-in. Fails below MIN_DB or when
less than three quarters of the reference played.

  pcm_match.py REFERENCE.f32 PLAYED.wav [MIN_DB] [FRAME]   (60 dB, 1024)
"""
import math
import struct
import sys
import wave


def main():
    min_db = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    frame_samples = int(sys.argv[4]) if len(sys.argv) > 4 else 1024
    ref = open(sys.argv[1], "rb").read()
    ref = struct.unpack("<%df" % (len(ref) // 4), ref)
    with wave.open(sys.argv[2]) as w:
        channels = w.getnchannels()
        data = w.readframes(w.getnframes())
    ours = [v / 32768.0 for v in struct.unpack("<%dh" % (len(data) // 2), data)]
    print("reference %d samples, played %d samples" % (len(ref) // channels, len(ours) // channels))
    fade = 12000 * channels
    frame = frame_samples * channels
    best = None
    for shift in range(-8 * frame, 8 * frame + 1, frame):
        pairs = [(ours[i], ref[i + shift]) for i in range(fade, len(ours)) if 0 <= i + shift < len(ref)]
        if len(pairs) < (len(ours) - fade) * 9 // 10:
            continue
        signal = sum(r * r for _, r in pairs)
        noise = sum((o - r) ** 2 for o, r in pairs)
        snr = 200.0 if noise == 0 else 10 * math.log10(signal / noise)
        if best is None or snr > best[0]:
            best = (snr, shift // channels, len(pairs) // channels)
    if best is None:
        sys.exit("nothing comparable was played")
    print("SNR %.1f dB at a shift of %d samples over %d samples" % best)
    if len(ours) < len(ref) * 3 // 4:
        sys.exit("less than three quarters of the reference played")
    if best[0] < min_db:
        sys.exit("outputs differ")


if __name__ == "__main__":
    main()
