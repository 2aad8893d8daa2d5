# Sourced by test.sh: how a build tree's tests are run.

# run_tests <dir> [NAME=value ...] [ctest options ...]: runs ctest in <dir> with those variables
# set. A run that finds no test fails: ctest alone passes it, so a label or a tree that went wrong
# would count as run. When tests fail, the end of each failed test's output is printed again
# after the summary, where a shortened log still shows it.
run_tests() {
  local dir=$1; shift
  local -a vars=()
  while [[ $# -gt 0 && $1 == [A-Z]*=* ]]; do vars+=("$1"); shift; done
  local status=0
  env "${vars[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${KVEX_JOBS:-$(nproc)}" \
    --timeout 600 "$@" || status=$?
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
