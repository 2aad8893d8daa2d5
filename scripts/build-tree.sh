# Sourced by build.sh, run.sh and test.sh: how a build tree is made, and what a failed build
# prints. Expects $root (the checkout) to be set.

# The release tree's options: scripts/build.sh, scripts/run.sh and the test command build it alike.
release_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVEX_BUILD_BENCH=ON)

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

# build_tree <dir> <targets> <cmake options...>: configures and builds <dir> (relative to the
# checkout); <targets> is one target or several separated by spaces. When the build fails, the
# lines that say why (a compiler's or linker's errors, a step the system killed, a full disk) are
# printed again at the end, where a shortened log still shows them below the long command lines;
# the status is the build's.
build_tree() {
  local dir=$1
  local -a targets
  read -r -a targets <<<"$2"
  shift 2
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null || return
  local log="$root/$dir/build-output.log" status=0
  cmake --build "$root/$dir" -j "${KVEX_JOBS:-$(nproc)}" --target "${targets[@]}" 2>&1 | tee "$log" || status=$?
  if [[ $status -ne 0 ]]; then
    printf '\n==== why the build of %s failed ====\n' "$dir"
    # A log without such a line (a build stopped from outside) must not end the function under
    # errexit with grep's status instead of the build's.
    grep -E 'FAILED:|error|Error|Killed|signal|No space left|undefined reference' "$log" | cut -c1-300 | tail -n 40 || true
    free -m | sed -n 2p
  fi
  return "$status"
}
