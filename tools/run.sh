#!/usr/bin/env bash
# The run command: builds the program (release) and runs it with the given
# arguments (none: the player window with the list it had). The packages
# the program needs are checked and the build configured only when the
# build folder is not configured yet (ninja re-runs cmake by itself when a
# CMakeLists.txt changed), so a second run starts at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/release
if [[ ! -f $build/build.ninja ]]; then
  tools/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
elif ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  # A folder configured before the run command built the optimised (-O3)
  # program: configured again, once.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# ninja's progress goes to standard error; what it says when there is
# nothing to build (its check of the globbed folders, "no work to do") is
# left out, so a run with nothing to build prints nothing.
cmake --build "$build" -j "$(nproc)" --target velmora 2>&1 |
  { grep --line-buffered -v -e '^ninja: no work to do\.$' -e '^\[[0-9]*/[0-9]*\] Re-checking globbed directories\.\.\.$' || true; } >&2
exec "$build/app/velmora" "$@"
