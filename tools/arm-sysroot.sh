#!/usr/bin/env bash
# Builds the sysroot of the 32-bit ARM (armel) test build: the few target
# libraries the build links that the cross compiler does not bring (zlib),
# unpacked from Debian's armel .deb files into build/arm-sysroot. The host's
# dpkg is not told about armel (its multiarch does not resolve here): the
# armel package lists and the downloads live in a private apt state under
# build/arm-apt. Idempotent: does nothing when the sysroot is complete.
#   tools/arm-sysroot.sh [sysroot folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${1:-$root/build/arm-sysroot}
packages=(zlib1g zlib1g-dev)
stamp=$sysroot/.packages

if [[ -f $stamp && "$(cat "$stamp")" == "${packages[*]}" ]]; then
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
echo "arm sysroot: fetching ${packages[*]} (armel)"
apt-get "${apt_options[@]}" -qq update
(cd "$state/debs" && rm -f ./*.deb && apt-get "${apt_options[@]}" -qq download "${packages[@]}")

rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$state/debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# The ARM build links statically: shared objects (whose links point into
# the target's root) would only be picked up by mistake.
find "$sysroot" \( -name '*.so' -o -name '*.so.*' \) -delete
echo "${packages[*]}" >"$stamp"
