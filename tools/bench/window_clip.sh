#!/usr/bin/env bash
# Makes the window benchmark's clip: 640x480 H.264 (x264 --preset slow
# --tune film --crf 20) of a grainy zooming picture with AAC-LC 128 kbit/s
# stereo of a few moving tones, in MP4.
#   tools/bench/window_clip.sh OUT_FOLDER [SECONDS]
# Writes OUT_FOLDER/window_<SECONDS>s.mp4 (default 23 s); a file already
# there is kept.
set -euo pipefail
out=$1
seconds=${2:-23}
mkdir -p "$out"
make_clip() {  # name seconds
  local name=$1 length=$2
  [[ -s $out/$name.mp4 ]] && return 0
  # Grain: temporal noise on every frame over a picture that keeps zooming.
  ffmpeg -v error -nostdin -f lavfi -i "mandelbrot=size=640x480:rate=25:end_scale=0.05,noise=alls=5:allf=t+u,format=yuv420p" \
    -t "$length" -f yuv4mpegpipe - |
    x264 --quiet --no-progress --demuxer y4m --preset slow --tune film --crf 20 -o "$out/$name.264" - 2>/dev/null
  ffmpeg -v error -nostdin -f lavfi \
    -i "aevalsrc=0.2*sin(2*PI*(220+20*sin(0.5*t))*t)+0.15*sin(2*PI*330*t)*(0.6+0.4*sin(3*t))|0.2*sin(2*PI*(277+15*sin(0.7*t))*t)+0.1*sin(2*PI*440*t):s=44100" \
    -t "$length" -c:a aac -b:a 128k "$out/$name.m4a"
  ffmpeg -v error -nostdin -r 25 -i "$out/$name.264" -i "$out/$name.m4a" -c copy -map 0:v -map 1:a \
    -movflags +faststart "$out/$name.mp4"
  rm -f "$out/$name.264" "$out/$name.m4a"
}
make_clip "window_${seconds}s" "$seconds"
