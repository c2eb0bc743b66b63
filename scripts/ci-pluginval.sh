#!/usr/bin/env bash
# CI: builds the vendored pluginval (tools/pluginval, linked against the host tests' JUCE library
# in build/) and validates the built VST3 and the LV2 bundle's two plug-ins at strictness 10 with fixed seeds. Any
# failure fails the run; rerun one by hand with the seed it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --ci

# The plug-ins are already built by the test run in CI; this only checks they are up to date.
scripts/build.sh Elocita_VST3 Elocita_LV2 pluginval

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

# JUCE's LV2 host also reads /usr/lib/lv2 and /usr/local/lib/lv2 whatever HOME says. An Elocita
# package installed there (another build or release) sits beside the bundle under test with the
# same plug-in URI, and JUCE's host then crashes in its own getStateInformation (seen with the
# 0.1.0 package installed). As root, pluginval runs in a mount namespace of its own in which those
# bundles are hidden; .ci/run removes an installed package before it comes here anyway.
isolate=()
hidden=()
for installed in /usr/lib/lv2/Elocita.lv2 /usr/local/lib/lv2/Elocita.lv2; do
    [ -d "$installed" ] && hidden+=("$installed")
done
if [ ${#hidden[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null; then
        mkdir -p build-pluginval/empty
        isolate=(unshare -m sh -c 'e=$1; shift; while [ "$1" != -- ]; do mount --bind "$e" "$1" || exit 1; shift; done; shift; exec "$@"'
                 sh "$root/build-pluginval/empty" "${hidden[@]}" --)
        echo "ci-pluginval: hiding the installed ${hidden[*]} from pluginval"
    else
        echo "ci-pluginval: warning: ${hidden[*]} is installed beside the bundle under test" >&2
    fi
fi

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
        if ! (cd build-pluginval && ulimit -c unlimited && "${isolate[@]}" xvfb-run -a "$pluginval" --strictness-level 10 \
                --random-seed "$seed" --timeout-ms 120000 --validate "$plugin") > "$log" 2>&1; then
            echo "ci-pluginval: FAILED on $kind with seed $seed (log: $log):"
            grep -E "FAILED|!!!|Segmentation|Abort" "$log" | head -n 40 || true
            tail -n 5 "$log"
            failed=1
        fi
    done
done
exit "$failed"
