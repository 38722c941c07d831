#!/usr/bin/env bash
# The library scan at size: 10,000 files in 100 folders, copies of five
# templates (MP3, FLAC, Ogg Vorbis, M4A, WAV) each retagged by mutagen, are
# scanned by `libdb scan --stats` (a release build) on one core; it prints
# the scan's time, its longest step (and what it did), the rescan of the
# unchanged tree and the library's memory (the heap the library holds, at
# its most after any step) against their targets, with the whole process's
# peak for information (it also counts the program's code, the C library
# and every registered class), then compares a sample of 200 items with
# ffprobe (streams present, duration within 50 ms).
#   tools/bench/library_scan.sh [FILES] [FOLDERS]
# Not part of CI. Needs ffmpeg, lame, flac, oggenc and python3-mutagen
# (tools/install-deps.sh --dev).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench
files=${1:-10000}
folders=${2:-100}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target libdb >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/templates" "$tmp/tree"

ff() { ffmpeg -v error -y "$@"; }
ff -f lavfi -i sine=f=440:r=44100:d=3 -ac 2 "$tmp/src.wav"
lame --quiet --cbr -b 128 "$tmp/src.wav" "$tmp/templates/t.mp3"
flac --silent -f -o "$tmp/templates/t.flac" "$tmp/src.wav"
oggenc --quiet -q 2 -o "$tmp/templates/t.ogg" "$tmp/src.wav"
ff -i "$tmp/src.wav" -c:a aac -b:a 96k "$tmp/templates/t.m4a"
cp "$tmp/src.wav" "$tmp/templates/t.wav"

/usr/bin/python3 - "$tmp/templates" "$tmp/tree" "$files" "$folders" <<'PY'
import os, shutil, sys
from mutagen.easyid3 import EasyID3
from mutagen.flac import FLAC
from mutagen.mp4 import MP4
from mutagen.oggvorbis import OggVorbis
templates, tree, files, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
kinds = ["mp3", "flac", "ogg", "m4a", "wav"]
for n in range(files):
    kind = kinds[n % len(kinds)]
    folder = os.path.join(tree, "album%03d" % (n % folders))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "track%05d.%s" % (n, kind))
    shutil.copyfile(os.path.join(templates, "t." + kind), path)
    title, artist, album = "Title %d" % n, "Artist %d" % (n % 37), "Album %d" % (n % folders)
    if kind == "mp3":
        tags = EasyID3()
        tags.update({"title": title, "artist": artist, "album": album, "tracknumber": str(n % 20 + 1)})
        tags.save(path)
    elif kind in ("flac", "ogg"):
        f = FLAC(path) if kind == "flac" else OggVorbis(path)
        f.update({"TITLE": title, "ARTIST": artist, "ALBUM": album})
        f.save()
    elif kind == "m4a":
        m = MP4(path)
        m.update({"\xa9nam": title, "\xa9ART": artist, "\xa9alb": album})
        m.save()
PY

echo "scanning $files files in $folders folders on one core"
taskset -c 0 "$build/tools/libdb/libdb" scan "$tmp/tree" --data "$tmp/data" --stats >"$tmp/rows.jsonl" 2>"$tmp/stats.json"
cat "$tmp/stats.json"
ls -l "$tmp/data/library.db" | awk '{print "library.db: " $5 " bytes"}'

/usr/bin/python3 - "$tmp/stats.json" "$tmp/rows.jsonl" "$tmp/tree" <<'PY'
import json, os, random, subprocess, sys
stats = json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])
targets = [("scan_ms", 60000, "full scan"), ("longest_step_ms", 50, "longest step"),
           ("rescan_ms", 5000, "rescan of the unchanged tree"), ("library_peak_kb", 16 * 1024, "library memory (KB)")]
for key, limit, name in targets:
    print("%-32s %10.1f  target <= %d  %s" % (name, stats[key], limit, "ok" if stats[key] <= limit else "MISSED"))
print("longest step:", stats["longest_step"])
print("steps: %d, 99.9th percentile %.1f ms, %d over 50 ms" % (stats["steps"], stats["step_ms_p999"], stats["steps_over_50_ms"]))
print("%-32s %10.1f  (whole process, not a target)" % ("peak memory of the process (KB)", stats["max_rss_kb"]))
rows = [json.loads(line)["cells"] for line in open(sys.argv[2])]
print("items:", len(rows))
random.seed(1)
bad = 0
for cells in random.sample(rows, min(200, len(rows))):
    path = os.path.join(sys.argv[3], cells["PATH"].replace("\\", "/").split("/tree/", 1)[1],
                        cells["FILE"] + "." + cells["FEXT"])
    info = json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams", path],
                                     check=True, capture_output=True, text=True).stdout)
    audio = any(s["codec_type"] == "audio" for s in info["streams"])
    ticks = float(info["format"]["duration"]) * 16384
    if cells.get("SAUD", 0) != int(audio) or abs(cells.get("DURA", 0) - ticks) > 0.05 * 16384:
        bad += 1
        print("differs from ffprobe:", path, cells.get("SAUD"), cells.get("DURA"), round(ticks))
print("sample of 200 against ffprobe:", "ok" if bad == 0 else "%d differ" % bad)
PY
