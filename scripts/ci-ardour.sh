#!/usr/bin/env bash
# Elocita in a real DAW: Ardour 7, headless, with the LV2 and the VST3 plug-in.
#
#     scripts/ci-ardour.sh              the plug-ins installed in the system folders
#     scripts/ci-ardour.sh --package    builds the Debian package, installs it (dpkg -i, as root or
#                                       with sudo), then tests what it installed (CI)
#     scripts/ci-ardour.sh --build      the bundles in build/ instead
#
# For each format: a session with a stereo track of the bundled voice sample and Elocita inserted
# with a factory preset and three more settings. Ardour's export must equal the renderer on the
# same audio with the lead that Ardour's export gives the plug-in (found by search, 0 to 255
# samples), at lag 0 within 1e-6; Ardour must report 9600 samples of latency; the session reopened
# in fresh processes must export the same and keep the same values.
# Without Ardour (ardour7-lua) it says so and skips, unless ELOCITA_REQUIRE_ARDOUR=1 (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source=installed
case "${1:-}" in
    --build) source=build ;;
    --package) source=package ;;
    "") ;;
    *) echo "usage: scripts/ci-ardour.sh [--package | --build]" >&2; exit 2 ;;
esac

# CI installs Ardour; elsewhere the test runs where it is installed and skips where not.
[ "${ELOCITA_REQUIRE_ARDOUR:-0}" = 1 ] && scripts/setup.sh --ci
if ! command -v ardour7-lua > /dev/null || ! command -v ardour7-export > /dev/null; then
    if [ "${ELOCITA_REQUIRE_ARDOUR:-0}" = 1 ]; then
        echo "ci-ardour: FAILED: Ardour 7 (ardour7-lua, ardour7-export) is not installed" >&2
        exit 1
    fi
    echo "ci-ardour: skipped: Ardour 7 is not installed (Debian: apt-get install ardour)"
    exit 0
fi

if [ "$source" = package ]; then
    scripts/package.sh
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO dpkg -i build/elocita_*.deb
    source=installed
fi

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
targets=(elocita elocita_export_match)
[ "$source" = build ] && targets+=(Elocita_LV2 Elocita_VST3)
cmake --build build --parallel "$(nproc)" --target "${targets[@]}"
match="$root/build/elocita_export_match"

work=$(mktemp -d)
# ELOCITA_KEEP=1 keeps the sessions and exports for a look afterwards.
[ "${ELOCITA_KEEP:-0}" = 1 ] && echo "ci-ardour: working in $work" || trap 'rm -rf "$work"' EXIT

# Ardour keeps its settings and its VST3 scan cache under HOME: a fresh one for every run.
export HOME="$work/home"
mkdir -p "$HOME"
if [ "$source" = build ]; then
    mkdir -p "$HOME/.lv2" "$HOME/.vst3"
    ln -s "$root/build/Elocita_artefacts/Release/LV2/Elocita.lv2" "$HOME/.lv2/"
    ln -s "$root/build/Elocita_artefacts/Release/VST3/Elocita.vst3" "$HOME/.vst3/"
    vst3="$HOME/.vst3/Elocita.vst3"
else
    # Only the standard folders: Ardour's own LV2 search and a scan of the system VST3 folder.
    unset LV2_PATH
    for bundle in /usr/lib/lv2/Elocita.lv2 /usr/lib/vst3/Elocita.vst3; do
        [ -d "$bundle" ] || { echo "ci-ardour: FAILED: $bundle is not installed" >&2; exit 1; }
    done
    vst3=/usr/lib/vst3/Elocita.vst3
fi

# Ardour reads VST3 plug-ins only from its scan cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner "$vst3" > "$work/scan.log" 2>&1 \
    || { cat "$work/scan.log" >&2; echo "ci-ardour: FAILED: Ardour's VST3 scanner" >&2; exit 1; }

# The bundled voice sample as float, once as the track's two mono files and once as a stereo file.
sox Resources/voice.wav -e floating-point -b 32 "$work/voice-L.wav"
cp "$work/voice-L.wav" "$work/voice-R.wav"
sox -M "$work/voice-L.wav" "$work/voice-R.wav" -e floating-point -b 32 "$work/voice.wav"
samples=$(soxi -s "$work/voice-L.wav")

preset="Spoken: Voice-Over"
# The plug-in's own values over LV2 (the preset, then three settings), as it saves them.
expected_state="breaths 70 compare 0 consonants 20 endings 40 even 50 gain_match 0 listen 0 mix 80 output -3 p 70 s 45 voice 0 preset 11"

failures=0
fail() { echo "ci-ardour: FAILED: $*" >&2; failures=$((failures + 1)); }

# ardour7-export now and then hangs at its start on a loaded machine: one more try after a timeout.
ardour_export() { # OUT SESSION NAME
    for attempt in 1 2; do
        if timeout 120 ardour7-export -b float -o "$1" "$2" "$3" > "$work/export.log" 2>&1; then
            return 0
        fi
        echo "ci-ardour: ardour7-export attempt $attempt failed or timed out" >&2
    done
    cat "$work/export.log" >&2
    return 1
}

ardour_lua() { # MODE: prints the latency and control lines the script reports
    if ! ELOCITA_MODE="$1" timeout 300 ardour7-lua "$root/tests/ardour/session.lua" > "$work/lua-$1.out" 2> "$work/lua-$1.log"; then
        cat "$work/lua-$1.out" "$work/lua-$1.log" >&2
        return 1
    fi
    grep -E '^(latency|control) ' "$work/lua-$1.out" || true
}

for format in LV2 VST3; do
    start=$SECONDS
    lead="?"
    echo "== $format"
    # Ardour names the session's media folder after its folder: the same name for both.
    name="elocita-$format"
    session="$work/$name"
    export ELOCITA_DIR="$session" ELOCITA_NAME="$name" ELOCITA_FORMAT="$format" ELOCITA_PRESET="$preset"
    export ELOCITA_AUDIO="$work" ELOCITA_SAMPLES="$samples"
    # Over LV2 the preset, then three settings over it (Ardour's units: plain values). Over VST3
    # the preset alone: Ardour 7.3 selects a VST3 session's last preset again while restoring it,
    # and values edited after a preset come back as the preset's (README, "In Ardour").
    if [ "$format" = LV2 ]; then
        export ELOCITA_SET="Mix=80;Output=-3;Voice=0"
        render=(--preset "$preset" --set mix=80 --set output=-3 --set voice=0)
    else
        export ELOCITA_SET=""
        render=(--preset "$preset")
    fi

    ardour_lua new > /dev/null || { fail "$format: cannot create the session"; continue; }
    ardour_lua insert > "$work/$format-inserted.txt" || { fail "$format: cannot insert Elocita"; continue; }
    grep -qx "latency 9600" "$work/$format-inserted.txt" || fail "$format: latency is not 9600: $(grep latency "$work/$format-inserted.txt")"

    ardour_export "$work/$format-1.wav" "$session" "$name" || { fail "$format: export"; continue; }

    # The lead that lines the renderer up with the export, then the renderer itself with it.
    if "$match" lead "$work/$format-1.wav" "$work/voice.wav" "${render[@]}" > "$work/$format-lead.txt"; then
        lead=$(sed -n 's/^lead \([0-9]*\)$/\1/p' "$work/$format-lead.txt")
        echo "export = renderer with $lead samples of lead, at lag 0"
        sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/lead.wav" trim 0 "${lead}s"
        sox "$work/lead.wav" "$work/voice.wav" -e floating-point -b 32 "$work/led.wav"
        build/elocita --quiet -y "${render[@]}" "$work/led.wav" "$work/rendered-led.wav"
        sox "$work/rendered-led.wav" -e floating-point -b 32 "$work/rendered.wav" trim "${lead}s"
        "$match" same "$work/$format-1.wav" "$work/rendered.wav" || fail "$format: the export differs from the renderer"
    else
        cat "$work/$format-lead.txt"
        fail "$format: the export does not match the renderer"
    fi

    # Reopened in a fresh process: values and latency, then saved again and exported again.
    ardour_lua inspect > "$work/$format-reopened.txt" || { fail "$format: cannot reopen the session"; continue; }
    grep -qx "latency 9600" "$work/$format-reopened.txt" || fail "$format: latency after reopening is not 9600"
    ardour_export "$work/$format-2.wav" "$session" "$name" || { fail "$format: second export"; continue; }
    # Ardour's export starts a plug-in wherever its hop grid stands after the silence it has
    # processed since the session was loaded; the same settings then give the same sound only
    # up to that lead. So: the same file, or else the same processing with another lead.
    if "$match" same "$work/$format-1.wav" "$work/$format-2.wav" > "$work/same.txt"; then
        echo "the reopened session exports the same"
    elif "$match" lead "$work/$format-2.wav" "$work/voice.wav" "${render[@]}" > "$work/$format-lead-2.txt"; then
        echo "the reopened session exports the same processing, with a lead of" \
            "$(sed -n 's/^lead \([0-9]*\)$/\1/p' "$work/$format-lead-2.txt") samples instead of $lead"
    else
        fail "$format: the reopened session exports differently: $(cat "$work/same.txt")"
    fi

    if [ "$format" = VST3 ]; then
        # Ardour shows the plug-in's own parameters: the same before and after reopening.
        if diff <(grep '^control' "$work/$format-inserted.txt") <(grep '^control' "$work/$format-reopened.txt"); then
            echo "Ardour's controls are the same after reopening:" $(grep -E '^control (Mix|Output|Voice|Even Words) ' "$work/$format-reopened.txt" | cut -d' ' -f2-)
        else
            fail "$format: Ardour's controls changed on reopening"
        fi
    else
        # Ardour keeps an LV2 property control's value only when it set it itself, and saves none:
        # the plug-in's saved state is the record of its values.
        state_dir=$(ls -d "$session"/plugins/*/state* | sort -V | tail -1)
        state=$("$match" state "$state_dir/state.ttl" | tr '\n' ' ' | sed 's/ $//')
        [ "$state" = "$expected_state" ] && echo "the plug-in's saved values after reopening: $state" \
            || fail "$format: saved values after reopening are '$state', expected '$expected_state'"
        echo "Ardour's own LV2 property controls after reopening:" $(grep -E '^control (Mix|Output|Voice|Even Words) ' "$work/$format-reopened.txt" | cut -d' ' -f2-)
    fi
    echo "$format: $((SECONDS - start)) s"
done

if [ "$failures" -gt 0 ]; then
    echo "ci-ardour: $failures check(s) failed" >&2
    exit 1
fi
echo "ci-ardour: passed"
