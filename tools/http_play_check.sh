#!/usr/bin/env bash
# End-to-end check of the HTTP streams through the whole player: plays small
# files made here by ffmpeg once from disk and once over the network, headless
# (audio into the test device, pictures as framemd5 lines), and compares the
# outputs. Every server runs on 127.0.0.1 with its own configuration in a
# temporary folder and is stopped by its PID at the end.
#   - an MP4 with its index at the end, from nginx (the reader seeks by range)
#   - an MP4 made with +faststart, from Python's file server (ranges ignored)
#   - the same MP4 through Apache with Digest authentication (user:password URL)
#   - with --asf: an ASF file over mms:// from tools/netpeer/http_fake.py
#   - with --flv: an FLV file from the fake (time seeks are answered with "&begin=")
#   tools/http_play_check.sh [--asf] [--flv] [velmora binary]
set -euo pipefail
asf=0 flv=0
while [[ "${1:-}" == --* ]]; do
  case $1 in
    --asf) asf=1 ;;
    --flv) flv=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
root=$(cd "$(dirname "$0")/.." && pwd)
velmora=${1:-$root/build/release/app/velmora}
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export VELMORA_DATA_DIR=$work/data SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    ss -ltn "sport = :$1" | grep -q LISTEN && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Media: a QCIF second of video with a tone.
www=$work/www
mkdir -p "$www/sec"
src=(-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1)
ffmpeg -loglevel error "${src[@]}" -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac "$www/av.mp4"
ffmpeg -loglevel error "${src[@]}" -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -movflags +faststart "$www/fast.mp4"
cp "$www/fast.mp4" "$www/sec/av.mp4"
# (sound only: no WMV video decoder is built yet)
((asf)) && ffmpeg -loglevel error "${src[@]}" -map 1:a -c:a wmav2 "$www/av.asf"
((flv)) && ffmpeg -loglevel error "${src[@]}" -c:v libx264 -pix_fmt yuv420p -g 5 -c:a aac "$www/av.flv"
chmod -R a+rX "$www"

failed=0
# Sound-only files show no pictures: neither run writes a picture list.
same_or_none() { [[ ! -e $1 && ! -e $2 ]] || cmp -s "$1" "$2"; }
pictures() { if [[ -e $1 ]]; then grep -vc '^#' "$1" || true; else echo 0; fi; }
# play NAME URL LOCAL: plays URL and compares with LOCAL played from disk.
play() {
  local name=$1 url=$2 local=$3
  VELMORA_AUDIO_OUT=$work/$name.local.wav VELMORA_VIDEO_OUT=$work/$name.local.md5 "$velmora" --play "$local"
  VELMORA_AUDIO_OUT=$work/$name.net.wav VELMORA_VIDEO_OUT=$work/$name.net.md5 "$velmora" --play "$url"
  if cmp -s "$work/$name.local.wav" "$work/$name.net.wav" && same_or_none "$work/$name.local.md5" "$work/$name.net.md5"; then
    echo "$name: same output ($(stat -c %s "$work/$name.net.wav") audio bytes, $(pictures "$work/$name.net.md5") pictures)"
  else
    echo "$name: outputs differ" >&2
    failed=1
  fi
}

# nginx: an MP4 whose index is at the end.
port=$(free_port)
mkdir -p "$work/nginx"
{
  echo "daemon off; master_process off; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;"
  echo "events { worker_connections 64; }"
  echo "http { access_log off;"
  for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $work/nginx/$t;"; done
  echo "  types { video/mp4 mp4; } server { listen 127.0.0.1:$port; root $www; } }"
} >"$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$port"
play nginx "http://127.0.0.1:$port/av.mp4" "$www/av.mp4"

# Python's file server: a +faststart MP4.
port=$(free_port)
(cd "$www" && exec python3 -m http.server --bind 127.0.0.1 "$port" >/dev/null 2>&1) &
pids+=($!)
wait_port "$port"
play python "http://127.0.0.1:$port/fast.mp4" "$www/fast.mp4"

# Apache with Digest authentication.
port=$(free_port)
mkdir -p "$work/apache"
chmod 755 "$work/apache"
printf 'bob:test realm:%s\n' "$(printf 'bob:test realm:secret' | md5sum | cut -d' ' -f1)" >"$work/apache/digest.pw"
chmod 644 "$work/apache/digest.pw"
modules=/usr/lib/apache2/modules
{
  echo "ServerRoot $work/apache"
  echo "Listen 127.0.0.1:$port"
  echo "PidFile $work/apache/httpd.pid"
  echo "ErrorLog $work/apache/error.log"
  echo "DefaultRuntimeDir $work/apache"
  for m in mpm_event authn_core authn_file authz_core authz_user auth_digest; do
    echo "LoadModule ${m}_module $modules/mod_$m.so"
  done
  echo "User www-data"
  echo "Group www-data"
  echo "ServerName localhost"
  echo "DocumentRoot $www"
  echo "<Directory $www/sec>"
  echo "  AuthType Digest"
  echo "  AuthName \"test realm\""
  echo "  AuthDigestProvider file"
  echo "  AuthUserFile $work/apache/digest.pw"
  echo "  Require valid-user"
  echo "</Directory>"
} >"$work/apache/httpd.conf"
apache2 -f "$work/apache/httpd.conf" -DFOREGROUND &
pids+=($!)
wait_port "$port"
play apache "http://bob:secret@127.0.0.1:$port/sec/av.mp4" "$www/sec/av.mp4"

# The fake: ASF over mms://, FLV with time seeks.
if ((asf || flv)); then
  python3 "$root/tools/netpeer/http_fake.py" --ready "$work/fake.ready" --log "$work/fake.log" --root "$www" &
  pids+=($!)
  for _ in $(seq 100); do [[ -f $work/fake.ready ]] && break; sleep 0.05; done
  port=$(cut -d' ' -f1 "$work/fake.ready")
  ((asf)) && play asf "mms://127.0.0.1:$port/asffile?name=av.asf" "$www/av.asf"
  ((flv)) && play flv "http://127.0.0.1:$port/flvfile?name=av.flv&begin=0" "$www/av.flv"
fi
exit $failed
