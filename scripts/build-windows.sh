#!/usr/bin/env bash
# Cross-builds Elocita for 64-bit Windows into build-windows/ with Debian's MinGW-w64: the VST3,
# the Standalone and elocita.exe, or only the targets named (the tests, the benchmark, pluginval).
# Needs scripts/setup.sh --windows; the C libraries are built first, once, into
# build-windows/deps (scripts/build-windows-deps.sh). Everything is linked statically: the
# binaries import only Windows' own DLLs.
#     scripts/build-windows.sh                       the plug-in and the programs
#     scripts/build-windows.sh elocita_tests         one target
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
jobs="${ELOCITA_JOBS:-$(nproc)}"
export ELOCITA_JOBS=$jobs
build=build-windows
scripts/build-windows-deps.sh "$build/deps"

if [ ! -f $build/build.ninja ]; then
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/Toolchain.cmake" \
        -DELOCITA_WINDOWS_PREFIX="$root/$build/deps" \
        -DJUCE_DIR="$(dirname "$(ls /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | head -1)")" \
        -DELOCITA_BUILD_TOOLS=OFF -DELOCITA_WERROR=ON
fi
targets=()
for t in "${@:-Elocita_VST3 Elocita_Standalone elocita}"; do
    for name in $t; do targets+=(--target "$name"); done
done
cmake --build $build --parallel "$jobs" "${targets[@]}"
