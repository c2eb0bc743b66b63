#!/usr/bin/env bash
# Configures (once) and builds the named targets in build-asan: clang with AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer and libFuzzer's coverage, shared by the sanitizer and
# fuzzing runs so that JUCE is compiled once for both.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# Line tables name files relative to the checkout, so the compiler cache need not tell checkouts
# in different folders apart.
export CCACHE_NOHASHDIR=1
if [ ! -f build-asan/build.ninja ]; then
    # Optimised enough for the DSP tests to run quickly, with line tables for the reports.
    debug="-O1 -g1 -fdebug-prefix-map=$(pwd)=."
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$debug" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$debug" \
        -DELOCITA_BUILD_BENCH=OFF -DELOCITA_SANITIZE=ON -DELOCITA_FUZZ=ON -DELOCITA_ASSERTIONS=ON
fi
cmake --build build-asan --parallel "$(nproc)" --target "$@"
