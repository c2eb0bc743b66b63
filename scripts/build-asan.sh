#!/usr/bin/env bash
# Configures (once) and builds the named targets in build-asan: clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
if [ ! -f build-asan/build.ninja ]; then
    # Optimised enough for the DSP tests to run quickly, with line tables for the reports.
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DELOCITA_BUILD_BENCH=OFF -DELOCITA_SANITIZE=ON
fi
cmake --build build-asan --parallel "$(nproc)" --target "$@"
