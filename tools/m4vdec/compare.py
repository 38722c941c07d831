#!/usr/bin/env python3
"""Compares m4vdec's luma pictures with ffmpeg's decode of the same file.

  compare.py M4VDEC FILE [m4vdec options...]

Prints per picture the Y PSNR (inf when identical), then the count of
identical pictures. Needs ffmpeg (a developer tool, not used by the tests).
"""
import math
import subprocess
import sys
import tempfile


def main():
    tool, path, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    fmt = ["-f", "m4v"] if path.endswith(".m4v") else []
    with tempfile.NamedTemporaryFile() as ours:
        samples = any(o in extra for o in ("--samples", "--msv3", "--mjpeg"))
        source = path.replace(".avi", ".samples") if samples else path
        head = subprocess.run([tool, "--yuv", ours.name] + extra + [source], capture_output=True, text=True).stdout
        dims = [l for l in head.splitlines() if l.startswith("#dimensions")]
        w, h = map(int, dims[0].split()[-1].split("x"))
        mine = open(ours.name, "rb").read()
    # Motion JPEG's samples are full range: kept so, not scaled to video range.
    pix_fmt = "yuvj420p" if "--mjpeg" in extra else "yuv420p"
    ref = subprocess.run(["ffmpeg", "-v", "error", "-threads", "1", "-cpuflags", "0", "-idct", "simple", "-flags",
                          "+bitexact"] + fmt + ["-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                          pix_fmt, "-"], capture_output=True).stdout
    fs = w * h
    cs = ((w + 1) // 2) * ((h + 1) // 2)
    refs = [ref[i:i + fs] for i in range(0, len(ref), fs + 2 * cs)]
    ys = [mine[i:i + fs] for i in range(0, len(mine), fs)]
    print("ours %d pictures, reference %d" % (len(ys), len(refs)))
    same = 0
    for i, (a, b) in enumerate(zip(ys, refs)):
        se = sum((x - y) ** 2 for x, y in zip(a, b))
        psnr = float("inf") if se == 0 else 10 * math.log10(255 * 255 * fs / se)
        same += se == 0
        print("%3d %s" % (i, "inf" if se == 0 else "%.2f" % psnr))
    print("identical %d" % same)


if __name__ == "__main__":
    main()
