#!/usr/bin/env bash
# Builds the two target roots of the 32-bit ARM (armel) test build from
# Debian's armel .deb files:
#   build/arm-sysroot  what the build links that the cross compiler does not
#                      bring (zlib and OpenSSL, linked statically);
#   build/arm-runtime  what the test programs load under qemu-arm (-L): the
#                      C library with its code-page converters (iconv
#                      modules), the C++ runtime and libatomic.
# The host's dpkg is not told about armel (its multiarch does not resolve
# here): the armel package lists and the downloads live in a private apt
# state under build/arm-apt. Idempotent: does nothing when both roots are
# complete.
#   tools/arm-sysroot.sh [link sysroot folder [runtime folder]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${1:-$root/build/arm-sysroot}
runtime=${2:-$root/build/arm-runtime}
link_packages=(zlib1g zlib1g-dev libssl3 libssl-dev)
run_packages=(libc6 libstdc++6 libgcc-s1 libatomic1)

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
# zlib and OpenSSL are linked statically: their shared objects (whose links point into the
# target's root) would only be picked up by mistake.
find "$sysroot" \( -name '*.so' -o -name '*.so.*' \) -delete
echo "${link_packages[*]}" >"$sysroot/.packages"

unpack "$runtime" "${run_packages[@]}"
echo "${run_packages[*]}" >"$runtime/.packages"
