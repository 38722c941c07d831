#!/usr/bin/env bash
# The test command: installs what is missing, builds the tests with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them all through
# CTest, then checks the generated tables, builds the program and the tests
# optimised without a warning, runs the threading tests under
# ThreadSanitizer, each fuzz target for a short time, and every test in the
# 32-bit ARM build under qemu.
#   VELMORA_TEST_QUICK=1 tools/test.sh   only the sanitizer unit tests
# CI runs it with CI=true: a test whose conformance data is missing fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/install-deps.sh --test
# The compiler cache serves every checkout: paths below the checkout are
# hashed relative to it, so a fresh clone reuses what an earlier one built.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

jobs=$(nproc)
build=build
# Where the time goes: each step prints the time since the start.
started=$SECONDS
took() { echo "== $1: $((SECONDS - started)) s since the start"; }

# 0. Includes point only down the layers (app -> ui -> library, net -> the
#    codecs and outputs -> engine -> codegen -> framework -> platform -> base).
python3 tools/check_layers.py
python3 tools/check_docs.py   # and the files and folders README.md and docs/ name exist.

# 1. Every test, ASan + UBSan.
cmake -S . -B $build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
cmake --build $build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir $build/asan -j "$jobs" --output-on-failure --timeout 600
took "sanitizer tests"
[[ "${VELMORA_TEST_QUICK:-}" == 1 ]] && exit 0
#    Two starts of the program under a virtual X display: the second hands
#    its file over to the first and ends.
tools/handover_screen_check.sh $build/asan/tests/velmora_handover_app
#    The toolkit's windows through SDL's X11 driver on a virtual display:
#    a test window as the test painted it, and the fixture skin after a
#    press as its committed screenshot shows it.
tools/ui_screen_check.sh $build/asan/tests/app_tests
#    A person's use of the player under a virtual display: the file dialog
#    by Ctrl+O (the platform's input queue and the X server), a WAV file
#    chosen in it plays and pauses, the batch open_file, a broken skin.
tools/ui/person_view.sh $build/asan
tools/ui/desktop_view.sh $build/asan  # the host as a desktop: sizing, full screen, restore, keys
tools/ui/controls_view.sh $build/asan  # a settings check box on and off into config.xml; a typed URL plays
tools/ui/list_view.sh $build/asan
tools/ui/video_view.sh $build/asan
#    The program's built-in skin through SDL's X11 driver on a virtual
#    display against its committed screenshot.
tools/skin_screen_check.sh $build/asan/app/velmora
#    Every container reader on one-minute files against the reference
#    tool's packets.
tools/demux_long_check.sh $build/asan/tools/demux/demux
took "screen and long-file checks"

# 2. The generated code tables are what their generators make of the data
#    in tools/tables/data/.
tables=$(mktemp -d)
python3 tools/tables/msmpeg4v3_tables.py tools/tables/data/msmpeg4v3.txt "$tables/msmpeg4v3_tables.cpp"
python3 audio/wma/coef_codes.py tools/tables/data/wma.txt "$tables/wma_coef_codes.h"
cmp "$tables/msmpeg4v3_tables.cpp" video/mpeg4/msmpeg4v3_tables.cpp
cmp "$tables/wma_coef_codes.h" audio/wma/coef_codes.h
rm -r "$tables"
#    Optimised builds warn where the test builds do not: the program, its
#    libraries and the benchmarks built as Release (-O3), and the tests
#    (-O2, built, not run), warnings as errors.
cmake -S . -B $build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build $build/release-check -j "$jobs"
took "tables and optimised build"

# 3. Threading tests, ThreadSanitizer.
cmake -S . -B $build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON >/dev/null
cmake --build $build/tsan -j "$jobs" --target mt_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir $build/tsan -j "$jobs" -L threads --output-on-failure --timeout 600
took "threading tests"

# 4. Fuzz targets, briefly (clang + libFuzzer).
if [[ -f fuzz/CMakeLists.txt ]]; then
  CC=clang CXX=clang++ cmake -S . -B $build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF >/dev/null
  cmake --build $build/fuzz -j "$jobs" --target fuzzers
  ctest --test-dir $build/fuzz -j "$jobs" -L fuzz --output-on-failure --timeout 600
  took "fuzz targets"
fi
# 5. The 32-bit ARM build under qemu: every test (every stored format and
#    size rule holds on 32 bits) as an ARMv5TE; the CPU-dependent tests also
#    as XScale with Wireless MMX, XScale without it and ARMv6.
tools/arm-sysroot.sh  # the armel libraries the build links (zlib, the readers' libraries) and loads
cmake -S . -B $build/arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armel.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build $build/arm -j "$jobs"
echo "ARM: every test as arm926"
QEMU_CPU=arm926 ctest --test-dir $build/arm -j "$jobs" --output-on-failure --timeout 600
took "ARM build and its tests as arm926"
for cpu in pxa270 pxa255 arm1136; do
  echo "ARM: the CPU tests as $cpu"
  QEMU_CPU=$cpu ctest --test-dir $build/arm -j "$jobs" -L "^arm$" --output-on-failure --timeout 600
done
took "ARM CPU tests"
echo "all tests passed in $((SECONDS - started)) s"
