#!/usr/bin/env bash
# Makes the inputs of the decoder comparison (tools/bench/compare_all.sh):
# for each kind a file of SECONDS of H.264 video (default 60), of three times
# SECONDS of the other video kinds (they decode several times faster) or of
# AUDIO_SECONDS of sound (default 1800: a decoder that runs at several
# hundred times real time needs that long to outweigh its start-up), and its one-second cut (NAME.1s.EXT,
# the same source and settings for one second). The pictures cost what real
# video costs: a test picture that zooms in and out and pans, with moving
# film grain over it (x264 with --tune film keeps the grain, about
# 4 Mbit/s at 1008x560). They are not committed: the comparison writes
# them into its build folder; each file is made again only when its length
# or its recipe changes (NAME.EXT.stamp beside it).
#   tools/bench/inputs.sh DIR [SECONDS [AUDIO_SECONDS]]
# In DIR:
#   h264_high.264       H.264 High, CABAC, 1008x560, x264 --preset slow
#                       --tune film --crf 20 (B pyramid, 8x8 transform,
#                       weighted prediction, several references)
#   h264_baseline.264   H.264 Baseline, 640x480, three references, crf 20
#   mpeg4_asp.m4v       MPEG-4 ASP, 640x360, two B-pictures, four vectors
#   msmpeg4v3.avi       MS-MPEG4 v3 (DIV3), 640x360, and msmpeg4v3.samples
#                       (tools/fixtures/avi_video_samples.py) that m4vdec reads
#   mpeg1.m1v           MPEG-1 video, 640x360, two B-pictures, key every 12
#   mjpeg.avi           motion JPEG, 640x360 4:2:0 at quality scale 4, and
#                       mjpeg.samples as for msmpeg4v3.avi
#   wma2.asf            WMA v2, 128 kbit/s, 44.1 kHz stereo
#   aac_lc.aac          AAC-LC in ADTS, 128 kbit/s, 44.1 kHz stereo
#   mp3.mp3             MP3, 192 kbit/s joint stereo (lame), 44.1 kHz
set -euo pipefail
dir=${1:?usage: inputs.sh DIR [SECONDS [AUDIO_SECONDS]]}
seconds=${2:-60}
audio_seconds=${3:-1800}
fixtures=$(cd "$(dirname "$0")/../fixtures" && pwd)
mkdir -p "$dir"

ff() { ffmpeg -v error -nostdin -y "$@"; }
# video SIZE T: T seconds of the grainy, zooming and panning picture at
# SIZE (WxH), 25 pictures a second, as a raw 4:2:0 stream on stdout (y4m).
video() {
  local w=${1%x*} h=${1#*x}
  local zoom="(1.3+0.25*sin(t/3))"
  ff -f lavfi -i "testsrc2=size=$1:rate=25" -t "$2" -vf "scale=w='2*trunc($w*$zoom/2)':h='2*trunc($h*$zoom/2)':eval=frame,crop=$w:$h:'(iw-$w)/2+40*sin(t/2)':'(ih-$h)/2+30*cos(t/3)',noise=alls=7:allf=t+u,format=yuv420p" -f yuv4mpegpipe -
}
# The sound: two voices stepping through notes (four and six notes a
# second) over a little noise, different in each channel. The commas of
# the expression are escaped from the filter graph's parser.
note() { echo "0.18*sin(2*PI*t*$1*pow(2\\,mod(floor(t*$2)*$3\\,12)/12))"; }
audio="aevalsrc=$(note 220 4 5)+$(note 330 6 7)+0.04*(random(0)-0.5)|$(note 165 4 7)+$(note 440 6 5)+0.04*(random(1)-0.5):s=44100"

# make NAME EXT T: build NAME.EXT T and build NAME.1s.EXT 1, each unless its
# stamp (the length, the recipe and the sound's expression) is unchanged.
make() {
  local name=$1 ext=$2 t=$3 out length
  for out in "$dir/$name.$ext:$t" "$dir/$name.1s.$ext:1"; do
    length=${out##*:}
    out=${out%:*}
    local stamp
    stamp="$length $(declare -f build video x264_stream | cksum) $audio"
    [[ -f $out.stamp && $(cat "$out.stamp") == "$stamp" ]] && continue
    rm -f "$out.stamp"
    build "$out" "$length"
    echo "$stamp" >"$out.stamp"
  done
}

x264_stream() {  # OUT T SIZE x264 options...
  local out=$1 t=$2 size=$3
  shift 3
  video "$size" "$t" |
    x264 --quiet --no-progress --demuxer y4m --preset slow --tune film --crf 20 "$@" -o "$out" - 2>/dev/null
}

# The sound first: it takes the least time to make.
build() { ff -f lavfi -i "$audio:d=$2" -c:a aac -b:a 128k -f adts "$1"; }
make aac_lc aac "$audio_seconds"
build() {
  ff -f lavfi -i "$audio:d=$2" -c:a pcm_s16le "$1.wav"
  lame --quiet -m j -b 192 "$1.wav" "$1"
  rm -f "$1.wav"
}
make mp3 mp3 "$audio_seconds"
build() { ff -f lavfi -i "$audio:d=$2" -c:a wmav2 -b:a 128k "$1"; }
make wma2 asf "$audio_seconds"
build() { x264_stream "$1" "$2" 1008x560 --profile high; }
make h264_high 264 "$seconds"
build() { x264_stream "$1" "$2" 640x480 --profile baseline --ref 3; }
make h264_baseline 264 "$seconds"
build() { video 640x360 "$2" | ff -f yuv4mpegpipe -i - -c:v mpeg4 -bf 2 -g 250 -qscale:v 4 -flags +mv4 -f m4v "$1"; }
make mpeg4_asp m4v $((3 * seconds))
build() {
  video 640x360 "$2" | ff -f yuv4mpegpipe -i - -c:v msmpeg4 -qscale:v 4 -qmax 24 -vtag DIV3 "$1"
  python3 "$fixtures/avi_video_samples.py" "$1" "${1%.avi}.samples"
}
make msmpeg4v3 avi $((3 * seconds))
build() { video 640x360 "$2" | ff -f yuv4mpegpipe -i - -c:v mpeg1video -bf 2 -g 12 -qscale:v 4 "$1"; }
make mpeg1 m1v $((3 * seconds))
build() {
  video 640x360 "$2" | ff -f yuv4mpegpipe -i - -c:v mjpeg -pix_fmt yuvj420p -q:v 4 "$1"
  python3 "$fixtures/avi_video_samples.py" "$1" "${1%.avi}.samples"
}
make mjpeg avi $((3 * seconds))
