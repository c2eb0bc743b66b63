#!/usr/bin/env bash
# CI: builds the vendored pluginval (tools/pluginval, linked against the host tests' JUCE library
# in build/) and validates the built VST3 and the LV2 bundle's two plug-ins at strictness 10 with fixed seeds. Any
# failure fails the run; rerun one by hand with the seed it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --ci
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

# The plug-ins are already built by the test run in CI; this only checks they are up to date.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target Elocita_VST3 Elocita_LV2 pluginval

pluginval="$root/build/pluginval"
mkdir -p build-pluginval
artefacts="$root/build/Elocita_artefacts/Release"

# pluginval writes logs and crash reports under HOME; keep them out of the user's. JUCE's LV2
# host finds bundles only in its standard folders (~/.lv2 first) and pluginval names an LV2 by
# its URI, so the bundle is linked into that HOME's ~/.lv2 (one path per URI, or the scan finds
# nothing).
export HOME="$root/build-pluginval/home"
mkdir -p "$HOME/.lv2"
ln -sfn "$artefacts/LV2/Elocita.lv2" "$HOME/.lv2/Elocita.lv2"

# The LV2 bundle holds the stereo and the mono plug-in.
plugins=("$artefacts/VST3/Elocita.vst3" "https://orvex.audio/plugins/elocita" "https://orvex.audio/plugins/elocita-mono")
seeds=(0x2 0x4 0x2a)

failed=0
for plugin in "${plugins[@]}"; do
    kind=$([ "${plugin#https://}" != "$plugin" ] && echo LV2 || echo VST3)
    for seed in "${seeds[@]}"; do
        log="build-pluginval/log-$kind-$seed.txt"
        echo "ci-pluginval: $kind ($plugin), seed $seed"
        # A crash leaves a core file in build-pluginval for the log's stack to be read from.
        if ! (cd build-pluginval && ulimit -c unlimited && xvfb-run -a "$pluginval" --strictness-level 10 \
                --random-seed "$seed" --timeout-ms 120000 --validate "$plugin") > "$log" 2>&1; then
            echo "ci-pluginval: FAILED on $kind with seed $seed (log: $log):"
            grep -E "FAILED|!!!|Segmentation|Abort" "$log" | head -n 40 || true
            tail -n 5 "$log"
            failed=1
        fi
    done
done
exit "$failed"
