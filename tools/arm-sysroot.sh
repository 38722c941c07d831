#!/usr/bin/env bash
# Builds the two target roots of the 32-bit ARM (armel) test build from
# Debian's armel .deb files:
#   build/arm-sysroot  what the build links that the cross compiler does not
#                      bring: zlib, OpenSSL and the readers' and decoders'
#                      libraries (GSM, AMR, Speex, Ogg, Tremor, FLAC,
#                      Musepack), linked statically from Debian's archives;
#                      WavPack, of which Debian ships no archive, linked
#                      against its shared object;
#   build/arm-runtime  what the test programs load under qemu-arm (-L): the
#                      C library with its code-page converters (iconv
#                      modules), the C++ runtime, libatomic, WavPack, and
#                      FluidSynth with the libraries it loads in turn (the
#                      MIDI synthesizer kit opens it by name; only its
#                      header comes from the link root).
# The host's dpkg is not told about armel (its multiarch does not resolve
# here): the armel package lists and the downloads live in a private apt
# state under build/arm-apt. Idempotent: does nothing when both roots are
# complete.
#   tools/arm-sysroot.sh [link sysroot folder [runtime folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${1:-$root/build/arm-sysroot}
runtime=${2:-$root/build/arm-runtime}
link_packages=(zlib1g zlib1g-dev libssl3 libssl-dev libgsm1-dev libopencore-amrnb-dev libopencore-amrwb-dev
  libspeex-dev libogg-dev libvorbisidec-dev libflac-dev libmpcdec-dev libwavpack-dev libwavpack1 libfluidsynth-dev)
# Linked against their shared objects (no archive in Debian's packages).
shared_libraries=(libwavpack)
# FluidSynth's shared objects and what they need (sound servers, sound
# files, glib, and SDL2 with its X11 and Wayland libraries, which are
# loaded but never opened a display through).
fluidsynth_packages=(libfluidsynth3 libasound2 libdbus-1-3 libglib2.0-0 libgomp1 libinstpatch-1.0-2 libjack-jackd2-0
  libpulse0 libreadline8 libsdl2-2.0-0 libsndfile1 libsystemd0 libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5
  libzstd1 libffi8 libmount1 libblkid1 libselinux1 libpcre2-8-0 libdb5.3 libasyncns0 libx11-6 libx11-xcb1 libxcb1
  libxau6 libxdmcp6 libbsd0 libmd0 libflac12 libogg0 libopus0 libvorbis0a libvorbisenc2 libmpg123-0 libmp3lame0
  libsamplerate0 libtinfo6 libexpat1 libbz2-1.0 libxfixes3 libxi6 libgbm1 libxcursor1 libxext6 libdrm2 libxrandr2
  libxkbcommon0 libxss1 libwayland-client0 libwayland-cursor0 libwayland-egl1 libwayland-server0 libdecor-0-0
  libxrender1)
run_packages=(libc6 libstdc++6 libgcc-s1 libatomic1 libwavpack1 "${fluidsynth_packages[@]}")

complete() {  # folder, packages...
  local folder=$1
  shift
  [[ -f $folder/.packages && "$(cat "$folder/.packages")" == "$*" ]]
}
if complete "$sysroot" "${link_packages[@]}" && complete "$runtime" "${run_packages[@]}"; then
  exit 0
fi

state=$root/build/arm-apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
apt_options=(
  -o "Dir::State::Lists=$state/lists"
  -o "Dir::Cache=$state/cache"
  -o "APT::Architecture=armel"
  -o "APT::Architectures::=armel"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
echo "arm roots: fetching ${link_packages[*]} ${run_packages[*]} (armel)"
apt-get "${apt_options[@]}" -qq update

unpack() {  # folder, packages...
  local folder=$1
  shift
  (cd "$state/debs" && rm -f ./*.deb && apt-get "${apt_options[@]}" -qq download "$@")
  rm -rf "$folder"
  mkdir -p "$folder"
  for deb in "$state/debs"/*.deb; do
    dpkg-deb -x "$deb" "$folder"
  done
}

unpack "$sysroot" "${link_packages[@]}"
# The rest is linked statically: their shared objects (whose links may point into the
# target's root) would only be picked up by mistake.
keep=()
for name in "${shared_libraries[@]}"; do keep+=(! -name "$name.so*"); done
find "$sysroot" \( -name '*.so' -o -name '*.so.*' \) "${keep[@]}" -delete
echo "${link_packages[*]}" >"$sysroot/.packages"

unpack "$runtime" "${run_packages[@]}"
echo "${run_packages[*]}" >"$runtime/.packages"
