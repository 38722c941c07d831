#!/usr/bin/env bash
# The run command: installs what is missing, builds the program and runs it
# with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target velmora
exec build/release/app/velmora "$@"
