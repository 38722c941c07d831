#!/usr/bin/env bash
# End-to-end check of the video service's entry URLs through the whole
# player: with config.xml pointing the feed API base and the web host (YUTB's
# FeedBase and WebHost) at the
# local fake service (tools/netpeer/video_service.py on 127.0.0.1), the entry
# URL of a format-18 video plays headless into the same audio and picture
# files as the fake's MP4 file played from disk. Prints the fake's requests.
#   tools/video_service_play_check.sh [velmora binary]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
velmora=${1:-$root/build/release/app/velmora}
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export VELMORA_DATA_DIR=$work/data SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
mkdir -p "$work/media" "$work/data"

# A QCIF second of H.264 video with AAC sound, as the service's format 18.
ffmpeg -loglevel error -f lavfi -i testsrc=size=176x144:rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1 \
  -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac "$work/media/av.mp4"

python3 "$root/tools/netpeer/video_service.py" --ready "$work/ready" --log "$work/requests.log" \
  --media "$work/media" >"$work/fake.out" 2>&1 &
pid=$!
for _ in $(seq 400); do [[ -s $work/ready ]] && break; sleep 0.05; done
port=$(cat "$work/ready")
base=http://127.0.0.1:$port
printf '<CONFIG>\r\n  <YUTB Format="18" FeedBase="%s/feeds/api/" WebHost="%s"/>\r\n</CONFIG>\r\n' \
  "$base" "$base" >"$work/data/config.xml"

VELMORA_AUDIO_OUT=$work/local.wav VELMORA_VIDEO_OUT=$work/local.md5 "$velmora" --play "$work/media/av.mp4"
VELMORA_AUDIO_OUT=$work/net.wav VELMORA_VIDEO_OUT=$work/net.md5 "$velmora" --play "vidsvc://v18"
echo "requests:"
grep -a '^GET ' "$work/requests.log" | sed 's/^/  /'
if cmp -s "$work/local.wav" "$work/net.wav" && cmp -s "$work/local.md5" "$work/net.md5"; then
  echo "v18: same output ($(stat -c %s "$work/net.wav") audio bytes, $(grep -vc '^#' "$work/net.md5") pictures)"
else
  echo "v18: outputs differ" >&2
  exit 1
fi
