#!/usr/bin/env bash
# Configures (once) and builds into build/: everything, or only the targets named.
#     scripts/build.sh            everything
#     scripts/build.sh elocita    only the renderer
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so that every clone shares the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
