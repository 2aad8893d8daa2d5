#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: first the normal build,
# then the sanitizer build of the programs marked ASAN and the fuzz targets. Exits non-zero on any
# failure. Each stage reports the time it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=${KVEX_JOBS:-$(nproc)}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# stage <name> <command...>: runs the command and prints how long it took, also when it fails.
stage() {
  local name=$1; shift
  local start=$SECONDS status=0
  "$@" || status=$?
  local took=$((SECONDS - start))
  printf 'test.sh: %-26s %3dm %02ds%s\n' "$name" $((took / 60)) $((took % 60)) "$([[ $status -ne 0 ]] && echo '  FAILED' || true)"
  return "$status"
}

build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

stage "install dependencies" "$root/scripts/install-deps.sh"
stage "release build" build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVEX_BUILD_BENCH=ON
stage "release tests" ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

if [[ "${KVEX_SKIP_SANITIZE:-0}" != 1 ]]; then
  stage "sanitizer build" build build/asan -DCMAKE_BUILD_TYPE=Debug -DKVEX_SANITIZE=ON -DKVEX_BUILD_LAUNCHER=OFF
  stage "sanitizer tests" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
fi
printf 'test.sh: all tests passed in %dm %02ds\n' $((SECONDS / 60)) $((SECONDS % 60))
