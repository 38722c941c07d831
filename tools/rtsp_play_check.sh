#!/usr/bin/env bash
# End-to-end check of the RTSP client through the whole player: GStreamer's
# RTSP server (tools/netpeer/rtsp_server.py) serves an MP4 file with H.264
# video and AAC audio on 127.0.0.1, and the player plays it headless, once
# over UDP and once interleaved on the control connection (PreferUDP 1 and
# 0 in config.xml). Each play must end by itself; the pictures' MD5s must
# be ffmpeg's for the file, in order, and the audio must match ffmpeg's
# decode (tools/pcm_match.py).
#   tools/rtsp_play_check.sh FILE.mp4 [velmora binary]
set -euo pipefail
src=$(realpath "${1:?usage: tools/rtsp_play_check.sh FILE.mp4 [velmora binary]}")
root=$(cd "$(dirname "$0")/.." && pwd)
velmora=${2:-$root/build/release/app/velmora}
work=$(mktemp -d)
trap 'kill "${server_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy

ffmpeg -v error -i "$src" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}' >"$work/ref.md5"
ffmpeg -v error -i "$src" -map 0:a:0 -f f32le "$work/ref.f32"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 "$root/tools/netpeer/rtsp_server.py" "$src" "$port" 120 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  grep -q ready "$work/server.log" && break
  sleep 0.1
done
for udp in 1 0; do
  export VELMORA_DATA_DIR=$work/data$udp
  mkdir -p "$VELMORA_DATA_DIR"
  printf '<?xml version="1.0" encoding="utf-8"?>\n<CONFIG>\n  <NETW PreferUDP="%s"/>\n</CONFIG>\n' "$udp" \
    >"$VELMORA_DATA_DIR/config.xml"
  start=$(date +%s)
  VELMORA_AUDIO_OUT=$work/a$udp.wav VELMORA_VIDEO_OUT=$work/v$udp.md5 timeout 60 "$velmora" \
    --play "rtsp://127.0.0.1:$port/av"
  echo "PreferUDP $udp: ended after $(( $(date +%s) - start )) s"
  grep -v '^#' "$work/v$udp.md5" | awk -F', *' '{print $NF}' >"$work/got$udp.md5"
  if ! cmp -s "$work/ref.md5" "$work/got$udp.md5"; then
    echo "pictures differ: $(wc -l <"$work/got$udp.md5") of $(wc -l <"$work/ref.md5")"
    exit 1
  fi
  echo "pictures: all $(wc -l <"$work/ref.md5") equal, in order"
  python3 "$root/tools/pcm_match.py" "$work/ref.f32" "$work/a$udp.wav"
done
