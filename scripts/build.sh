#!/usr/bin/env bash
# Installs what is missing and builds everything (library, launcher, benchmarks) into build/release;
# a current tree is left as it is. A failed build ends with the build's status, the lines that say
# why printed again after its output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build-tree.sh"
"$root/scripts/install-deps.sh"
build_tree build/release all "${release_options[@]}"
