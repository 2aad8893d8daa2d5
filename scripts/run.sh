#!/usr/bin/env bash
# The main job in one command: installs what is missing and builds as scripts/build.sh does
# (nothing is rebuilt when the build is current), then replays a GS dump into PNG frames with
# kvex-gs-run, under xvfb-run -a when no X display is set.
#
#   scripts/run.sh                            the built sample dump into out/ at the checkout's root
#   scripts/run.sh [kvex-gs-run arguments]    the runner with these arguments, unchanged
#                                             (scripts/run.sh --help lists them)
#
# Exit status: the runner's (0 every frame asked for written, 1 some not, 2 bad arguments or a
# dump or library that cannot be used, 3 the dump was cut short), or 4, which the runner never
# uses, when the set-up failed (install or build; the lines that say why are printed again at the
# end). The build's own output goes to standard error, so that standard output carries the
# runner's list of frames.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

setup_failed=4
"$root/scripts/build.sh" >&2 || exit "$setup_failed"

runner="$root/build/release/gslib/runner/kvex-gs-run"
sample=0
if [[ $# -eq 0 ]]; then
  sample=1
  set -- "$root/build/release/samples/sample.gs.zst" "$root/out"
fi

# The library opens a window.
display=()
if [[ -z "${DISPLAY:-}" ]]; then
  display=(xvfb-run -a)
fi

status=0
"${display[@]}" "$runner" "$@" || status=$?
if [[ $sample -eq 1 && $status -eq 0 ]]; then
  echo "run.sh: the sample's frames are in $root/out/"
fi
exit "$status"
