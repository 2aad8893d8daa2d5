#!/usr/bin/env bash
# Coverage-guided fuzzing of the entries of tests/fuzz/, for longer runs than the test suite's:
#
#   scripts/fuzz.sh [ENTRY...] [--seconds N]
#
# Builds each entry (all of them without names) as a libFuzzer program with clang 14, under the
# address and undefined-behaviour sanitizers, the whole core instrumented for coverage, in
# build/fuzz; then runs each for N seconds (default 60) over a copy of its seed corpus, at most
# KVEX_FUZZ_PROCESSES (3) at a time, and prints a line per entry: inputs run, coverage, result.
# An input that crashes, leaks, takes longer than KVEX_FUZZ_TIMEOUT seconds (30) or more memory
# than libFuzzer's limit (2 GB) is kept in build/fuzz/findings/<entry>/; reproduce it with
# `build/fuzz/tests/fuzz/fuzz_<entry> FILE`. Each run's log and grown corpus stay in
# build/fuzz/runs/<entry>/; its temporary files go to a folder of its own there, removed when the
# program ends however it ends. Exit status: 0 nothing found, 1 an entry found something or failed
# (its line says which), 2 bad arguments or a failed set-up (install-deps, configure, the list of
# entries or build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

usage() {
  echo "usage: $0 [ENTRY...] [--seconds N]" >&2
  exit 2
}

seconds=60
wanted=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --seconds)
      [[ $# -ge 2 && $2 =~ ^[0-9]+$ && $2 -gt 0 ]] || usage
      seconds=$2
      shift 2
      ;;
    -*) usage ;;
    *)
      wanted+=("$1")
      shift
      ;;
  esac
done
processes=${KVEX_FUZZ_PROCESSES:-3}
timeout=${KVEX_FUZZ_TIMEOUT:-30}

# A set-up that fails (packages, the npm registry out of reach, configure, build) is not a finding.
"$root/scripts/install-deps.sh" || exit 2
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKVEX_SANITIZE=ON -DKVEX_LIBFUZZER=ON -DKVEX_BUILD_LAUNCHER=OFF -DKVEX_BUILD_BENCH=OFF >/dev/null || exit 2

# fuzz-entries.txt: a line per entry, tab-separated: name, program, seed folders. A configure that
# wrote none is a failed set-up too.
entries="$build/fuzz-entries.txt"
if [[ ! -f $entries ]]; then
  echo "fuzz.sh: the configure of $build wrote no list of fuzz entries ($entries)" >&2
  exit 2
fi
declare -A program folders
names=()
while IFS=$'\t' read -r name exe rest; do
  names+=("$name")
  program[$name]=$exe
  folders[$name]=$rest
done <"$entries"
if [[ ${#wanted[@]} -eq 0 ]]; then
  wanted=("${names[@]}")
fi
targets=()
for name in "${wanted[@]}"; do
  if [[ -z ${program[$name]+set} ]]; then
    echo "fuzz.sh: no entry named \"$name\"; entries: ${names[*]}" >&2
    exit 2
  fi
  targets+=("fuzz_$name")
done
cmake --build "$build" -j "${KVEX_JOBS:-3}" --target "${targets[@]}" || exit 2

# run_entry <name>: one libFuzzer run; prints the entry's line and leaves the program's exit
# status in runs/<name>/status.
run_entry() {
  local name=$1
  local work="$build/runs/$name"
  local findings="$build/findings/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/tmp" "$findings"
  local folder
  IFS=$'\t' read -r -a seed_folders <<<"${folders[$name]}"
  for folder in "${seed_folders[@]}"; do
    [[ -d $folder ]] && find "$folder" -maxdepth 1 -type f -exec cp -t "$work/corpus" {} +
  done
  local before
  before=$(find "$findings" -type f | wc -l)
  local status=0
  (cd "$work" && TMPDIR="$work/tmp" ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}" \
    ASAN_OPTIONS="intercept_tls_get_addr=0:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "${program[$name]}" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="$findings/" "$work/corpus" >"$work/log" 2>&1) || status=$?
  rm -rf "$work/tmp"

  local runs coverage features result
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1 | cut -d' ' -f2)
  features=$(grep -o 'ft: [0-9]*' "$work/log" | tail -n 1 | cut -d' ' -f2)
  if [[ $status -eq 0 ]]; then
    result=clean
  else
    # libFuzzer names what it keeps by kind: crash-, leak-, timeout-, oom-...
    local found
    found=$(ls -t "$findings" | head -n 1)
    if [[ $(find "$findings" -type f | wc -l) -gt $before ]]; then
      result="FOUND ${found%%-*}: $findings/$found"
    else
      result="FAILED (exit $status, nothing kept): $work/log"
    fi
  fi
  printf '%-30s %12s runs  cov %6s  ft %7s  %s\n' "$name" "${runs:-?}" "${coverage:-?}" "${features:-?}" "$result"
  echo "$status" >"$work/status"
}

echo "fuzz.sh: ${#wanted[@]} entries, ${seconds} s each, ${processes} at a time"
for name in "${wanted[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $processes ]]; do
    wait -n || true
  done
  run_entry "$name" &
done
wait
failed=0
for name in "${wanted[@]}"; do
  [[ $(cat "$build/runs/$name/status" 2>/dev/null) == 0 ]] || failed=1
done
exit "$failed"
