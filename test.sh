#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs the whole test suite:
#   1. the Windows build (32-bit DLLs and host harnesses, cross-compiled);
#   2. an optimised native build with g++, its tests, and the Wine comparisons
#      of the Windows DLLs against the native plug-ins;
#   3. a clang build with AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. a ThreadSanitizer build of the thread tests, of the stand-in hosts' threads and of the
#      Winamp 2 module's soak;
#   5. a short run of every libFuzzer target (fuzz/run);
#   6. the web page (emscripten) in headless chromium, against the optimised build's quorvane;
#   7. the release archives (tools/release.sh), built twice from copies of the
#      tree in different folders and compared (tests/release/release_test.sh).
set -euo pipefail
cd "$(dirname "$0")"
# Many tests wait more than they compute (on Wine's server and its start, on a
# decode thread's sleeps, on child processes): twice as many tests as cores
# keep the cores busy.
test_jobs=$(($(nproc) * 2))

tools/install-deps.sh --tests

windows_dir=
if [ -x tools/windows/build.sh ]; then
  echo "== Windows build"
  tools/windows/build.sh "$PWD/build-windows"
  windows_dir=$PWD/build-windows
fi

echo "== optimised build (g++)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQV_WINDOWS_BUILD_DIR="$windows_dir" > /dev/null
cmake --build build-release
ctest --test-dir build-release --output-on-failure -j "$test_jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (clang)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build-asan
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$test_jobs"

echo "== ThreadSanitizer build of the thread tests (clang)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON -DQV_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build-tsan --target threads_sounds_test threads_archives_test fb2k_host foo_quorvane wasabi_host \
  cnv_quorvane in_quorvane soak_winamp2
TSAN_OPTIONS=halt_on_error=1 QV_SOURCE_DIR=$PWD build-tsan/tests/robustness/threads_sounds_test
TSAN_OPTIONS=halt_on_error=1 QV_SOURCE_DIR=$PWD build-tsan/tests/robustness/threads_archives_test
# The stand-in hosts getting, playing and seeking on several threads at once.
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/fb2k_host build-tsan/plugins/foo_quorvane.so threads 4 samples/loop.wdt
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/wasabi_host build-tsan/plugins/cnv_quorvane.so threads 4 samples/loop.wdt
# The Winamp 2 module's decode thread against the host's calls: play, seek, Stop during a seek.
(mkdir -p build-tsan/soak-winamp2 && cd build-tsan/soak-winamp2 &&
  TSAN_OPTIONS=halt_on_error=1 ../bin/soak_winamp2 ../plugins/in_quorvane.so 200 $(find ../../samples -maxdepth 1 -type f | sort))

echo "== fuzz targets (short runs, side by side)"
fuzz/run "${QV_FUZZ_SECONDS:-30}" build-fuzz

echo "== web page and its browser tests (emscripten, headless chromium)"
QV_WERROR=1 web/build.sh build-web
QV_WEB_PAGE=build-web/quorvane.html QUORVANE=build-release/bin/quorvane QV_NODE_MODULES=build-web/npm/node_modules \
  QV_WEB_OUTPUT=build-web/test-output node --test tests/web/page_test.mjs

echo "== release archives (two builds, compared)"
QV_BZIP2_SOURCE=$(find "$PWD/build-windows/deps/src" -mindepth 1 -maxdepth 1 -type d -name 'bzip2-*' 2>/dev/null | head -n 1) \
  QV_LIBDEFLATE_SOURCE=$(find "$PWD/build-windows/deps/src-libdeflate" -mindepth 1 -maxdepth 1 -type d \
                         -name 'libdeflate-*' 2>/dev/null | head -n 1) \
  QV_WEB_DEPS=$PWD/build-web/deps tests/release/release_test.sh
echo "all test stages passed"
