#!/usr/bin/env bash
# Installs, idempotently, what the project needs on Debian 12: only the
# packages that are missing. apt-get as root, sudo otherwise.
#   tools/install-deps.sh          what the program needs to build and run
#   tools/install-deps.sh --test   also what the tests need (the test command)
#   tools/install-deps.sh --dev    also the reference tools for fixtures and benchmarks
set -euo pipefail

packages=(
  # build tools
  g++ cmake ninja-build ccache pkg-config make
  # libraries
  zlib1g-dev
  # speech and Vorbis decoders: speex, Tremor over libogg, libgsm, opencore-amr
  libspeex-dev libvorbisidec-dev libogg-dev libgsm1-dev libopencore-amrnb-dev libopencore-amrwb-dev
  # lossless file readers: libFLAC, WavPack, libmpcdec (Musepack)
  libflac-dev libwavpack-dev libmpcdec-dev
  # the MIDI synthesizer kit: FluidSynth, and the General MIDI bank the
  # program carries beside it
  libfluidsynth-dev timgm6mb-soundfont
  # audio output and the device screen's window
  libsdl2-dev
  # text: FreeType and fontconfig, and a face to draw with (DejaVu, which
  # the tests pin too)
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # the built-in skin's art, rendered at build time (rsvg-convert,
  # ImageMagick's convert, python3)
  librsvg2-bin imagemagick python3
  # time-zone data: local time follows the host zone
  tzdata
  # HTTP streams: OpenSSL (MD5, TLS) and the trusted certificates
  libssl-dev ca-certificates
  # the system's decoder objects: GStreamer to build against, its libav
  # decoder elements and base converters at run time
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-libav gstreamer1.0-plugins-base
  # file and URL associations: the user's default applications (xdg-mime)
  xdg-utils
)
test_packages=(
  # tests, benchmarks, fuzzing (clang's libFuzzer runtime)
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  # a reference XML parser (xmllint) that checks the documents the tests write
  libxml2-utils
  # the 32-bit ARM test build: cross compiler and user-mode emulator
  g++-arm-linux-gnueabi qemu-user
  # the window checks (tools/screen_check.sh, tools/ui_screen_check.sh): a
  # virtual X display, its screenshots and window list, and the input they
  # inject
  xvfb x11-utils xdotool
  # the window manager of the person's-view checks (a desktop has one)
  openbox
  # network tests: a peer that serves a file (socat), a capture that counts
  # packets on the loopback device (tshark), namespaces and routes (ip)
  socat tshark iproute2
  # HTTP test peers: the scriptable fake (python3), nginx, Apache with
  # Digest, openssl s_server, and curl (checks the fake's Digest, the
  # benchmark's reference)
  openssl nginx-light apache2-bin curl
  # the RTSP client's peer: GStreamer's RTSP server run by Debian's python3,
  # with the H.264 and AAC parsers and payloaders
  python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # the long-file check of the container readers (tools/demux_long_check.sh):
  # ffmpeg makes the files, ffprobe reads the reference packets
  ffmpeg
  # the IDCT kernel benchmark's yardstick and test back end: libavcodec's C IDCT
  libavcodec-dev
  # the check of the desktop entry the program writes
  desktop-file-utils
)
dev_packages=(
  # reference decoders and encoders that make fixtures and run benchmarks
  x264 lame mpg123 faad python3
  # the reference tagger whose reading of the ID3 fixtures is their reference
  python3-mutagen
  # AAC comparison script arithmetic
  bc
  # the equalizer reference's plausibility check (tools/fixtures/eq_reference.py)
  python3-numpy
  # reference coders of the speech fixtures: G.726 (spandsp), AMR-WB
  # encoding (vo-amrwbenc)
  libspandsp-dev libvo-amrwbenc-dev
  # the Speex reference decoder (speexdec)
  speex
  # the FLAC, WavPack and Musepack encoders of the lossless readers'
  # fixtures (musepack-tools: mpcenc, and mpcdec, the reference decoder)
  flac wavpack musepack-tools
  # the MIDI fixtures: songs written with mido, rendered by fluidsynth
  python3-mido fluidsynth
  # the Matroska muxer and inspector whose files and readings are the
  # Matroska parser's fixtures and references
  mkvtoolnix
  # the reference side of tools/bench/compare_all.sh (avdecode): libavcodec
  # with libavformat's demuxers
  libavformat-dev
  # the Ogg Vorbis encoder of the library scan folder
  vorbis-tools
  # tiffcp: the planar and multi-strip TIFF fixtures of the picture decoders
  libtiff-tools
  # cjpeg: the JPEG fixtures (grey, progressive, scan scripts, RGB)
  libjpeg-turbo-progs
  # the window benchmark's peer (tools/bench/window_compare.sh: mpv --vo=x11)
  mpv
)
case "${1:-}" in
  "") ;;
  --test) packages+=("${test_packages[@]}") ;;
  --dev) packages+=("${test_packages[@]}" "${dev_packages[@]}") ;;
  *) echo "usage: tools/install-deps.sh [--test | --dev]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
else
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
