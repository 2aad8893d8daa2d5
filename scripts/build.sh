#!/usr/bin/env bash
# Installs what is missing and builds everything (library, launcher, benchmarks) into build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVEX_BUILD_BENCH=ON
cmake --build "$root/build/release" -j "${KVEX_JOBS:-$(nproc)}"
