#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: first the normal build,
# then the sanitizer build of the programs marked ASAN and the fuzz targets, then the
# thread-sanitizer build of the programs marked TSAN. Exits non-zero on any failure. Each stage
# reports the time it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/build-tree.sh"
source "$root/scripts/test-tree.sh"

# stage <name> <command...>: runs the command and prints how long it took, also when it fails.
stage() {
  local name=$1; shift
  local start=$SECONDS status=0
  "$@" || status=$?
  local took=$((SECONDS - start))
  # The build trees are large; the free space after each stage shows how close a run came to
  # filling the disk.
  local free
  free=$(df -h --output=avail "$root" 2>/dev/null | tail -n 1 | tr -d ' ')
  printf 'test.sh: %-26s %3dm %02ds  %s free%s\n' "$name" $((took / 60)) $((took % 60)) "${free:-?}" \
    "$([[ $status -ne 0 ]] && echo '  FAILED' || true)"
  return "$status"
}

# A throwaway checkout (CI) need not keep a tree once its tests passed: with this set, the disk
# holds one build tree at a time instead of all three.
drop_tree() {
  if [[ "${KVEX_REMOVE_BUILD_TREES:-0}" == 1 ]]; then rm -rf "$root/$1"; fi
}

stage "install dependencies" "$root/scripts/install-deps.sh"
stage "release build" build_tree build/release all "${release_options[@]}"
stage "release tests" run_tests build/release
drop_tree build/release

# The leak checker takes the bounds of a library's dynamic thread-local block from a header that
# glibc stopped writing long ago, read wherever the block starts 16 bytes into a page: there it
# reads garbage bounds and crashes at exit, after the tests passed (seen with Mesa's drivers).
# Without that tracking the blocks are still reached through glibc's own table of them.
sanitizer_vars=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1)
sanitizer_options=(-DCMAKE_BUILD_TYPE=Debug -DKVEX_SANITIZE=ON -DKVEX_BUILD_LAUNCHER=OFF)

# The sanitizer tree's test programs share one library of the core (tests/CMakeLists.txt), so the
# whole tree, about 5 GB, is built and then run at once like the others.
if [[ "${KVEX_SKIP_SANITIZE:-0}" != 1 ]]; then
  stage "sanitizer build" build_tree build/asan all "${sanitizer_options[@]}"
  stage "sanitizer tests" run_tests build/asan "${sanitizer_vars[@]}"
  drop_tree build/asan
  stage "thread-sanitizer build" build_tree build/tsan kvex_tsan_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVEX_SANITIZE_THREAD=ON \
    -DKVEX_BUILD_LAUNCHER=OFF
  stage "thread-sanitizer tests" run_tests build/tsan \
    TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan-suppressions.txt" -L tsan
fi
printf 'test.sh: all tests passed in %dm %02ds\n' $((SECONDS / 60)) $((SECONDS % 60))
