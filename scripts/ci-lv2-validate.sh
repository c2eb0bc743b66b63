#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle files against the LV2 vocabulary (lv2_validate, from
# Debian's lv2-dev with sordi). Fails on any error.
#     scripts/ci-lv2-validate.sh [BUNDLE]     default: the bundle in build/
set -euo pipefail
cd "$(dirname "$0")/.."

bundle="${1:-build/Elocita_artefacts/Release/LV2/Elocita.lv2}"
if [ $# -eq 0 ]; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
    [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build --parallel "$(nproc)" --target Elocita_LV2
fi

report=$(lv2_validate "$bundle"/*.ttl 2>&1) || true
errors=$(grep -c '^error' <<< "$report" || true)
if [ "$errors" -ne 0 ] || ! grep -q "Found 0 errors" <<< "$report"; then
    echo "$report" | grep -v '^Skipping' >&2
    echo "ci-lv2-validate: FAILED: $errors error(s) in $bundle" >&2
    exit 1
fi
echo "ci-lv2-validate: $(grep 'Found' <<< "$report") in $bundle"
