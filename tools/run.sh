#!/usr/bin/env bash
# The run command: builds the program (release) and runs it with the given
# arguments. The packages are checked and the build configured only when
# the build folder is not configured yet (ninja re-runs cmake by itself
# when a CMakeLists.txt changed), so a second run starts at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/release
if [[ ! -f $build/build.ninja ]]; then
  tools/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF >/dev/null
fi
# ninja's progress goes to standard error; its "no work to do" is left out.
cmake --build "$build" -j "$(nproc)" --target velmora 2>&1 | { grep -v '^ninja: no work to do\.$' || true; } >&2
# Without arguments the player window opens on the now-playing view.
if [[ $# -eq 0 ]]; then set -- --batch view_playing; fi
exec "$build/app/velmora" "$@"
