#!/usr/bin/env bash
# Our container readers on long files: one minute of picture and sound in
# every container ffmpeg writes that the player reads, each read whole by
# tools/demux and compared, stream by stream, with the reference tool's
# packets (tools/fixtures/ffprobe_packets.py). The committed fixtures are
# short; a reader that loses data once its read-ahead fills or its index
# wraps shows only on longer files.
#   packets  the same packets in the same order (sizes and MD5s)
#   bytes    the same bytes in all (the reference splits elementary streams
#            of MPEG transport and program streams into frames; ours hands
#            on what each PES packet carries)
#   headers  as packets, after the codec headers our Ogg reader delivers
#            in the stream (the reference keeps them aside)
#   tools/demux_long_check.sh [demux binary]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demux=$(realpath "${1:-$root/build/asan/tools/demux/demux}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -v error -nostdin -y "$@"; }
picture=(-f lavfi -i testsrc=size=176x144:rate=25:d=60)
sound=(-f lavfi -i "sine=f=440:r=44100:d=60")

ff "${picture[@]}" "${sound[@]}" -c:v libx264 -preset ultrafast -g 50 -bf 2 -c:a aac -b:a 96k av.mp4
for container in mkv ts avi flv; do ff -i av.mp4 -map 0 -c copy "av.$container"; done
ff "${picture[@]}" "${sound[@]}" -c:v wmv2 -c:a wmav2 av.wmv
ff "${picture[@]}" "${sound[@]}" -c:v libtheora -c:a libvorbis av.ogv
ff "${picture[@]}" "${sound[@]}" -c:v mpeg2video -c:a mp2 -f vob av.mpg
ff "${picture[@]}" "${sound[@]}" -c:v mpeg4 -c:a libmp3lame mpeg4.avi

failed=0
check() {
  local file=$1 rule=$2
  # The leak checks of the readers are the unit tests' (with their list of
  # library exceptions); here GLib's start-up buffers would be reported.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$demux" "$file" >"$file.ours"
  python3 "$root/tools/fixtures/ffprobe_packets.py" "$file" >"$file.ref"
  python3 - "$file" "$rule" <<'EOF' || failed=1
import sys

def streams(path):
    out = {}
    for line in open(path):
        fields = line.strip().split(",")
        if len(fields) == 5:
            out.setdefault(fields[0], []).append((int(fields[2]), fields[4]))
    return out

name, rule = sys.argv[1], sys.argv[2]
ours, ref = streams(name + ".ours"), streams(name + ".ref")
ok = sorted(ours) == sorted(ref)
for stream in sorted(ref):
    a, b = ours.get(stream, []), ref[stream]
    if rule == "headers":
        a = a[len(a) - len(b):] if len(a) >= len(b) else a
    same = sum(s for s, _ in a) == sum(s for s, _ in b) if rule == "bytes" else a == b
    ok &= same
    print(f"{name} stream {stream}: {len(a)} packets, {sum(s for s, _ in a)} bytes; "
          f"reference {len(b)}, {sum(s for s, _ in b)}{'' if same else '  DIFFERENT'}")
sys.exit(0 if ok else 1)
EOF
}
check av.mp4 packets
check av.mkv packets
check av.avi packets
check av.flv packets
check av.wmv packets
check mpeg4.avi packets
check av.ogv headers
check av.ts bytes
check av.mpg bytes
if ((failed)); then
  echo "demux_long_check: a reader lost or changed data" >&2
  exit 1
fi
echo "demux_long_check: every reader took every packet"
