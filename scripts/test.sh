#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: first the normal build,
# then the sanitizer build of the programs marked ASAN and the fuzz targets, then the
# thread-sanitizer build of the programs marked TSAN. Exits non-zero on any failure. Each stage
# reports the time it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=${KVEX_JOBS:-$(nproc)}
source "$root/scripts/build-tree.sh"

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

# run_tests <dir> [NAME=value ...] [ctest options ...]: runs ctest with those variables set; when
# tests fail, prints the end of each failed test's output again after the summary, where a
# shortened log still shows it.
run_tests() {
  local dir=$1; shift
  local -a vars=()
  while [[ $# -gt 0 && $1 == [A-Z]*=* ]]; do vars+=("$1"); shift; done
  local status=0
  env "${vars[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  if [[ $status -ne 0 && -f "$failed" ]]; then
    local name
    while IFS= read -r name; do
      name=${name#*:}
      printf '\n==== the end of the output of %s ====\n' "$name"
      awk -v want="$name" '
        /^[0-9]+\/[0-9]+ Test: / { line = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", line); inside = (line == want); next }
        inside && /^<end of output>$/ { inside = 0 }
        inside { print }' "$dir/Testing/Temporary/LastTest.log" | tail -n 60
    done < "$failed"
  fi
  return "$status"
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

# regex_of <name...>: an extended regular expression matching exactly those test names.
regex_of() {
  local IFS='|'
  local -a escaped=()
  local name
  for name in "$@"; do escaped+=("$(printf '%s' "$name" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"); done
  printf '^(%s)$' "${escaped[*]}"
}

# test_count <dir>: how many tests ctest finds in a build directory and those below it. A program
# whose cases are listed once it is built counts as one test until then: the batches compare these
# counts, taken before anything of theirs is built, with the tree's, taken the same way.
test_count() {
  ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'
}

# The sanitizer tree's test programs are some 250 MB each, about 90 of them: a throwaway checkout
# builds, runs and removes them a directory at a time (each directory of tests/ and of tests/core/
# with the ones below it), so that its disk holds one directory's programs at once. Everything else
# (libraries, the runner, the test support) is built first; the tests that the top directories
# define themselves run with it. The batches must cover every test of the tree.
sanitizer_build_base() {
  cmake -S "$root" -B "$root/build/asan" -G Ninja "${sanitizer_options[@]}" >/dev/null || return
  local -a targets
  mapfile -t targets < <(ninja -C "$root/build/asan" -t query all |
    awk '/^  input:/ { inside = 1; next } /^  outputs:/ { inside = 0 } inside { print $1 }' | grep -vx 'tests/all')
  targets+=(tests/support/all)
  build_tree build/asan "${targets[*]}" "${sanitizer_options[@]}"
}

sanitizer_tests_in_batches() {
  local tree=build/asan
  local total ran=0 count dir
  total=$(test_count "$root/$tree")
  local -a own=()
  for dir in . tests tests/core; do
    [[ -f "$root/$tree/$dir/CTestTestfile.cmake" ]] || continue
    mapfile -t -O "${#own[@]}" own < <(sed -n 's/^add_test(\[=\[\(.*\)\]=\].*/\1/p' "$root/$tree/$dir/CTestTestfile.cmake")
  done
  if [[ ${#own[@]} -gt 0 ]]; then
    run_tests "$tree" "${sanitizer_vars[@]}" -R "$(regex_of "${own[@]}")" || return
    ran=${#own[@]}
  fi
  for dir in "$root/$tree"/tests/*/ "$root/$tree"/tests/core/*/; do
    dir=${dir%/}
    dir=${dir#"$root/$tree/"}
    [[ $dir == tests/core || $dir == tests/support || ! -f "$root/$tree/$dir/CTestTestfile.cmake" ]] && continue
    count=$(test_count "$root/$tree/$dir")
    [[ ${count:-0} -gt 0 ]] || continue
    printf 'test.sh: sanitizer batch %s\n' "$dir"
    build_tree "$tree" "$dir/all" "${sanitizer_options[@]}" || return
    run_tests "$tree/$dir" "${sanitizer_vars[@]}" || return
    find "$root/$tree/$dir" -type f -perm -u+x -size +1M -delete
    ran=$((ran + count))
  done
  if [[ $ran -ne $total ]]; then
    echo "test.sh: the sanitizer batches covered $ran of the tree's $total tests (as listed before the build)" >&2
    return 1
  fi
}

if [[ "${KVEX_SKIP_SANITIZE:-0}" != 1 ]]; then
  if [[ "${KVEX_REMOVE_BUILD_TREES:-0}" == 1 ]]; then
    stage "sanitizer build" sanitizer_build_base
    stage "sanitizer tests" sanitizer_tests_in_batches
  else
    stage "sanitizer build" build_tree build/asan all "${sanitizer_options[@]}"
    stage "sanitizer tests" run_tests build/asan "${sanitizer_vars[@]}"
  fi
  drop_tree build/asan
  stage "thread-sanitizer build" build_tree build/tsan kvex_tsan_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVEX_SANITIZE_THREAD=ON \
    -DKVEX_BUILD_LAUNCHER=OFF
  stage "thread-sanitizer tests" run_tests build/tsan \
    TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan-suppressions.txt" -L tsan
fi
printf 'test.sh: all tests passed in %dm %02ds\n' $((SECONDS / 60)) $((SECONDS % 60))
