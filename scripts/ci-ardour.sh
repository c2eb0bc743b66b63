#!/usr/bin/env bash
# Elocita in a real DAW: Ardour 7, headless, with the LV2 and the VST3 plug-in.
#
#     scripts/ci-ardour.sh              the plug-ins installed in the system folders
#     scripts/ci-ardour.sh --package    builds the Debian package, installs it (dpkg -i, as root or
#                                       with sudo), then tests what it installed (CI)
#     scripts/ci-ardour.sh --build      the bundles in build/ instead
#
# For the stereo and the mono LV2 plug-in and the VST3, three sessions with a stereo track of the
# bundled voice sample and Elocita inserted with a factory preset (the mono LV2 once per channel,
# as Ardour replicates it; both channels hold the same voice, so the sound is the stereo one's),
# then four settings edited over it (the same for every format):
#   - edited: Ardour reports 9600 samples of latency; its export equals the renderer with the
#     same settings, at the lead that Ardour's export gives the plug-in (found by search, 0 to 255
#     samples), at lag 0 within 1e-6. Reopened twice in fresh processes (each saves again), the
#     session keeps its latency, exports the same and keeps the edits: Ardour's own controls show
#     the values that play, the same after insert and after each reopening, and over LV2 the
#     plug-in's saved state holds them too.
#   - bypassed: saved with the plug-in bypassed and deactivated; reopened, activated, run a while
#     bypassed, then enabled and saved: the export equals the renderer with the edits.
#   - automated: Even Words automated, 0 then 100 from a point near the middle (a step), state
#     Play: the whole export equals the renderer whose Even Words steps within a block of the
#     point; the export before the point less a block equals the renderer with 0, and after the
#     point plus a block and the lookahead (where the plug-in's gains have settled) with 100.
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
# The edits made over the preset: Ardour's label, the renderer's id, the plain value and its
# range. Ardour 7 shows an LV2 parameter in plain values and a VST3 one normalised (0 to 1).
edits=("Even Words|even|80|0|100" "Mix|mix|80|0|100" "Output|output|-3|-24|24" "Voice|voice|0|0|1")
render=(--preset "$preset")
for edit in "${edits[@]}"; do
    IFS='|' read -r label id value low high <<< "$edit"
    render+=(--set "$id=$value")
done
# The plug-in's own values over LV2 (the preset, then the edits), as it saves them: from the
# plug-in itself, so that a new parameter needs no edit here.
expected_state=$("$match" saved "${render[@]}" | tr '\n' ' ' | sed 's/ $//')
[ -n "$expected_state" ] || { echo "ci-ardour: FAILED: no saved values for ${render[*]}" >&2; exit 1; }
# The automation step: on a whole beat near the middle (Ardour keeps a plug-in's automation in
# beats, 24000 samples each at its default 120 bpm, so the point stays where it was put), where
# the plug-in is deciding a word, so that where the step lands can be seen.
step=336000

# A value in Ardour's units for the format: VALUE LOW HIGH
host_value() {
    if [ "$format" = VST3 ]; then
        awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { printf "%.6g", (v - lo) / (hi - lo) }'
    else
        printf '%s' "$1"
    fi
}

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

ardour_lua() { # MODE: prints the lines the script reports (latency, active, enabled, control, automation)
    if ! ELOCITA_MODE="$1" timeout 300 ardour7-lua "$root/tests/ardour/session.lua" > "$work/lua-$1.out" 2> "$work/lua-$1.log"; then
        cat "$work/lua-$1.out" "$work/lua-$1.log" >&2
        return 1
    fi
    grep -E '^(latency|active|enabled|control|automation) ' "$work/lua-$1.out" || true
}

# The renderer on the voice sample with LEAD samples of silence in front, trimmed off again.
render_at_lead() { # OUT LEAD RENDER-ARGS...
    local out=$1 lead=$2
    shift 2
    if [ "$lead" -gt 0 ]; then
        sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 "$work/lead.wav" trim 0 "${lead}s"
        sox -V1 "$work/lead.wav" "$work/voice.wav" -e floating-point -b 32 "$work/led.wav"
    else
        cp "$work/voice.wav" "$work/led.wav"
    fi
    build/elocita --quiet -y "$@" "$work/led.wav" "$work/rendered-led.wav"
    sox -V1 "$work/rendered-led.wav" -e floating-point -b 32 "$out" trim "${lead}s"
}

# The export equals the renderer with the edits, at the lead found for it; sets $lead.
check_export() { # EXPORT WHAT
    if "$match" lead "$1" "$work/voice.wav" "${render[@]}" > "$work/lead.txt"; then
        lead=$(sed -n 's/^lead \([0-9]*\)$/\1/p' "$work/lead.txt")
        render_at_lead "$work/rendered.wav" "$lead" "${render[@]}"
        if "$match" same "$1" "$work/rendered.wav" > "$work/same.txt"; then
            echo "$2: export = renderer with $lead samples of lead, at lag 0"
        else
            fail "$format: $2: the export differs from the renderer: $(cat "$work/same.txt")"
        fi
    else
        cat "$work/lead.txt"
        fail "$format: $2: the export does not match the renderer"
    fi
}

expect_lines() { # FILE WHAT LINE...: each LINE is in FILE
    local file=$1 what=$2
    shift 2
    for line in "$@"; do
        grep -qxF "$line" "$file" || fail "$format: $what: no '$line' (has: $(grep -F "${line% *}" "$file" | tr '\n' ' '))"
    done
}

saved_state() { # SESSION: the plug-in's values in its latest saved LV2 state
    local dir
    dir=$(ls -d "$1"/plugins/*/state* | sort -V | tail -1)
    "$match" state "$dir/state.ttl" | tr '\n' ' ' | sed 's/ $//'
}

for format in LV2 LV2-mono VST3; do
    kind=${format%-mono}
    plugin_name="ORVEX Elocita"
    [ "$format" = LV2-mono ] && plugin_name="ORVEX Elocita (Mono)"
    start=$SECONDS
    lead="?"
    echo "== $format"
    # Ardour names a session's media folder after its folder: the same name for all of them.
    name="elocita-$format"
    session="$work/edited/$name"
    mkdir -p "$work/edited" "$work/bypassed" "$work/automated"
    export ELOCITA_DIR="$session" ELOCITA_NAME="$name" ELOCITA_FORMAT="$kind" ELOCITA_PLUGIN="$plugin_name" ELOCITA_PRESET="$preset"
    export ELOCITA_AUDIO="$work" ELOCITA_SAMPLES="$samples"
    set_list=() controls=()
    for edit in "${edits[@]}"; do
        IFS='|' read -r label id value low high <<< "$edit"
        set_list+=("$label=$(host_value "$value" "$low" "$high")")
        controls+=("control $label $(host_value "$value" "$low" "$high")")
    done
    ELOCITA_SET=$(IFS=';'; echo "${set_list[*]}")
    export ELOCITA_SET

    # One empty session, copied for the other two: a process less each.
    ardour_lua new > /dev/null || { fail "$format: cannot create the session"; continue; }
    cp -a "$session" "$work/bypassed/"
    cp -a "$session" "$work/automated/"

    # Edited: the preset, then the edits.
    ardour_lua insert > "$work/$format-inserted.txt" || { fail "$format: cannot insert Elocita"; continue; }
    expect_lines "$work/$format-inserted.txt" "after insert" "latency 9600"
    ardour_export "$work/$format-1.wav" "$session" "$name" || { fail "$format: export"; continue; }
    check_export "$work/$format-1.wav" "edited"

    # Reopened in a fresh process: latency and values, then saved again and exported again.
    ardour_lua inspect > "$work/$format-reopened.txt" || { fail "$format: cannot reopen the session"; continue; }
    expect_lines "$work/$format-reopened.txt" "after reopening" "latency 9600"
    [ "$kind" = LV2 ] && state_1=$(saved_state "$session")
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
    # Reopened once more: what the first reopening saved must come back too.
    ardour_lua inspect > "$work/$format-reopened-2.txt" || { fail "$format: cannot reopen the session again"; continue; }
    expect_lines "$work/$format-reopened-2.txt" "after reopening twice" "latency 9600"

    # Ardour shows the plug-in's own parameters: the edits, the same before and after reopening.
    expect_lines "$work/$format-inserted.txt" "Ardour's controls after insert" "${controls[@]}"
    expect_lines "$work/$format-reopened-2.txt" "Ardour's controls after reopening twice" "${controls[@]}"
    if diff <(grep '^control' "$work/$format-inserted.txt") <(grep '^control' "$work/$format-reopened.txt") > /dev/null \
        && diff <(grep '^control' "$work/$format-inserted.txt") <(grep '^control' "$work/$format-reopened-2.txt"); then
        echo "Ardour's controls are the same after reopening twice:" $(grep -E '^control (Even Words|Mix|Output|Voice) ' "$work/$format-reopened-2.txt" | cut -d' ' -f2-)
    else
        fail "$format: Ardour's controls changed on reopening"
    fi
    if [ "$kind" = LV2 ]; then
        # The plug-in's own record of its values agrees.
        state_2=$(saved_state "$session")
        for state in "$state_1" "$state_2"; do
            [ "$state" = "$expected_state" ] || fail "$format: saved values after reopening are '$state', expected '$expected_state'"
        done
        echo "the plug-in's saved values after reopening twice: $state_2"
    fi

    # Bypassed: saved bypassed and deactivated, then reopened, activated and enabled.
    ELOCITA_DIR="$work/bypassed/$name" ELOCITA_BYPASS=1 ardour_lua insert > "$work/$format-bypassed.txt" \
        || { fail "$format: cannot insert Elocita bypassed"; continue; }
    expect_lines "$work/$format-bypassed.txt" "bypassed" "active 0" "enabled 0"
    ELOCITA_DIR="$work/bypassed/$name" ardour_lua activate > "$work/$format-activated.txt" \
        || { fail "$format: cannot reopen the bypassed session"; continue; }
    expect_lines "$work/$format-activated.txt" "activated" "active 1" "enabled 1" "latency 9600"
    expect_lines "$work/$format-activated.txt" "Ardour's controls after activating" "${controls[@]}"
    [ "$kind" = LV2 ] && { state=$(saved_state "$work/bypassed/$name"); [ "$state" = "$expected_state" ] \
        || fail "$format: saved values after activating are '$state', expected '$expected_state'"; }
    ardour_export "$work/$format-bypassed.wav" "$work/bypassed/$name" "$name" || { fail "$format: export of the bypassed session"; continue; }
    check_export "$work/$format-bypassed.wav" "saved bypassed, then activated"

    # Automated: Even Words 0 up to the step, 100 from it, every point explicit.
    lane="Even Words=$(host_value 0 0 100)@0,$(host_value 100 0 100)@$step"
    ELOCITA_DIR="$work/automated/$name" ELOCITA_AUTOMATE="$lane" ardour_lua insert > "$work/$format-automated.txt" \
        || { fail "$format: cannot automate Elocita"; continue; }
    expect_lines "$work/$format-automated.txt" "automated" "automation Even Words Play 2"
    ardour_export "$work/$format-automated.wav" "$work/automated/$name" "$name" || { fail "$format: export of the automated session"; continue; }
    # The other settings of that session, with Even Words at 0 (the renderer's step takes it to 100).
    before=("${render[@]/#even=*/even=0}") after=("${render[@]/#even=*/even=100}")
    if "$match" step "$work/$format-automated.wav" "$work/voice.wav" "$step" even=100 "${before[@]}" > "$work/step.txt"; then
        auto_lead=$(sed -n 's/^lead \([0-9]*\)$/\1/p' "$work/step.txt")
        landed=$(sed -n 's/^step \([0-9]*\)$/\1/p' "$work/step.txt")
        echo "automated: export = renderer with Even Words 0, then 100 from sample $landed ($((landed - step)) from the point, to within a hop), $auto_lead samples of lead"
        # The halves against plain renders: before the point less a block (where a host may
        # apply the step), and from the point plus a block and the lookahead (a word gain glides
        # from the last one, through pauses too, so it takes a while to be the same as with 100).
        render_at_lead "$work/rendered-before.wav" "$auto_lead" "${before[@]}"
        render_at_lead "$work/rendered-after.wav" "$auto_lead" "${after[@]}"
        "$match" same-range "$work/$format-automated.wav" "$work/rendered-before.wav" 0 $((step - 1024)) > "$work/same.txt" \
            || fail "$format: automated: the export before the step differs from Even Words 0: $(cat "$work/same.txt")"
        "$match" same-range "$work/$format-automated.wav" "$work/rendered-after.wav" $((step + 1024 + 9600)) "$samples" > "$work/same.txt" \
            || fail "$format: automated: the export after the step differs from Even Words 100: $(cat "$work/same.txt")"
    else
        cat "$work/step.txt"
        fail "$format: automated: the export does not match a step of Even Words from 0 to 100 within a block of the point"
    fi
    echo "$format: $((SECONDS - start)) s"
done

if [ "$failures" -gt 0 ]; then
    echo "ci-ardour: $failures check(s) failed" >&2
    exit 1
fi
echo "ci-ardour: passed"
