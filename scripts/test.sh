#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: first the normal build,
# then the sanitizer build of the programs marked ASAN and the fuzz targets, then the
# thread-sanitizer build of the programs marked TSAN. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=${KVEX_JOBS:-$(nproc)}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVEX_BUILD_BENCH=ON
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

if [[ "${KVEX_SKIP_SANITIZE:-0}" != 1 ]]; then
  build build/asan -DCMAKE_BUILD_TYPE=Debug -DKVEX_SANITIZE=ON -DKVEX_BUILD_LAUNCHER=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
fi
if [[ "${KVEX_SKIP_SANITIZE:-0}" != 1 ]]; then
  cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVEX_SANITIZE_THREAD=ON \
    -DKVEX_BUILD_LAUNCHER=OFF >/dev/null
  cmake --build build/tsan -j "$jobs" --target kvex_tsan_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 -L tsan
fi
echo "test.sh: all tests passed"
