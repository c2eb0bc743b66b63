#!/usr/bin/env bash
# Times the renderer on a 10-minute stereo 48 kHz file (the bundled voice sample, copied to both
# channels and repeated), pinned to one core: the plain render and one to -16 LUFS (the limiter
# and its passes included), then the same with the Podcast Voice preset and, when the renderer
# has the leveler, the podcaster's whole chain (--level --loudness -16, with the speech compressor,
# and beside it the same --no-compress when the renderer has the compressor), each finishing chain as
# a multiple of the plain render with the preset; then the whole chain on a dialogue whose turns
# lie 10 dB apart and need real limiting. Prints seconds and x real time per run and their medians. The seconds
# are CPU seconds (user + system), which other work on a shared machine disturbs far less than
# the wall clock; the wall clock is shown beside them.
# The whole chain, medians of 3 with taskset -c 1 on a shared machine, as a multiple of the plain
# render with the preset: on the dialogue 2.60 s / 0.93 s = 2.80x, then 2.19 s = 2.35x once the
# model summed gains per slice and the K-weighting ran in vectors; on the voice 2.21 s / 0.91 s =
# 2.43x, then 1.97 s / 0.90 s = 2.19x.
# Then --measure, plain and with the podcaster's chain, beside what reading the file and metering
# it with libebur128 costs (elocita_meter_bench, when built) and the disk each leaves in $TMPDIR.
# --measure on a shared machine, medians of 5 on one core: 2.23 s and 105 MB of $TMPDIR before it
# streamed, 0.48-0.80 s and none after (reading and metering with libebur128: 2.2-2.5 s); with the
# Podcast Voice chain 3.9 s and 431 MB before, 5.7 s and none after (the processing runs again for
# each write instead of keeping the audio).
#     bench/render-bench.sh [runs] [build dir]          (ELOCITA_BENCH_CPU: the core, 0 by default)
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-5}"
build="${2:-build}"
renderer="$build/elocita"
cpu="${ELOCITA_BENCH_CPU:-0}"
[ -x "$renderer" ] || { echo "render-bench: $renderer not built" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

seconds=600
sox Resources/voice.wav -r 48000 -c 2 "$work/in.wav" repeat 50 trim 0 "$seconds"
# A dialogue: the voice taking turns with itself 10 dB down and pitched up (a second speaker),
# brought up 6 dB so that -16 LUFS takes real limiting once the leveler has evened the turns.
sox Resources/voice.wav -r 48000 -c 2 "$work/host.wav" gain 6
sox Resources/voice.wav -r 48000 -c 2 "$work/guest.wav" pitch 300 gain -4
sox "$work/host.wav" "$work/guest.wav" "$work/dialogue.wav" repeat 23 trim 0 "$seconds"

bench() { # NAME ARGS...
    timed "$1" "$renderer" -q -y "${@:2}" "${input:-$work/in.wav}" "$work/out.wav"
}

timed() { # NAME COMMAND...
    local name=$1
    shift
    local times=()
    for ((i = 1; i <= runs; i++)); do
        read -r wall user system < <({ TIMEFORMAT='%R %U %S'; time taskset -c "$cpu" "$@" >/dev/null; } 2>&1)
        t=$(echo "$user + $system" | bc -l)
        times+=("$t")
        printf '%s, run %d: %.2f s CPU (%.2f s wall), %.0fx real time\n' "$name" "$i" "$t" "$wall" "$(echo "$seconds / $t" | bc -l)"
    done
    median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    printf '%s, median of %d: %.2f s, %.0fx real time (%d s of stereo audio at 48 kHz)\n' "$name" "$runs" "$median" \
        "$(echo "$seconds / $median" | bc -l)" "$seconds"
    last_median=$median
}

bench plain
bench "--loudness -16" --loudness -16
bench "Podcast Voice" --preset "Podcast Voice"
base=$last_median
chains=("--loudness -16")
if "$renderer" --help | grep -q -- '--level'; then
    chains+=("--level --loudness -16")
fi
# --level turns the speech compressor on: the chain without it beside, for its cost.
compressor=0
if "$renderer" --help | grep -q -- '--no-compress'; then
    compressor=1
    chains+=("--level --loudness -16 --no-compress")
fi
for chain in "${chains[@]}"; do
    read -ra words <<<"$chain"
    bench "Podcast Voice, $chain" --preset "Podcast Voice" "${words[@]}"
    printf 'Podcast Voice, %s: %.2fx the CPU time of the plain render with the preset\n' "$chain" "$(echo "$last_median / $base" | bc -l)"
done
if "$renderer" --help | grep -q -- '--level'; then
    input="$work/dialogue.wav"
    bench "dialogue, Podcast Voice" --preset "Podcast Voice"
    base=$last_median
    bench "dialogue, Podcast Voice, --level --loudness -16" --preset "Podcast Voice" --level --loudness -16
    printf 'dialogue, Podcast Voice, --level --loudness -16: %.2fx the CPU time of the plain render with the preset\n' \
        "$(echo "$last_median / $base" | bc -l)"
    if [ "$compressor" = 1 ]; then
        bench "dialogue, Podcast Voice, --level --loudness -16 --no-compress" --preset "Podcast Voice" --level --loudness -16 --no-compress
        printf 'dialogue, Podcast Voice, --level --loudness -16 --no-compress: %.2fx the CPU time of the plain render with the preset\n' \
            "$(echo "$last_median / $base" | bc -l)"
    fi
fi

# --measure: what it costs beside reading and metering the file, and what it leaves on the disk
# while it runs (the most the temporary folder held, sampled every 10 ms).
input="$work/in.wav"
meter="$build/elocita_meter_bench"
measured() { # NAME ARGS...
    local tmp="$work/tmp"
    mkdir -p "$tmp"
    TMPDIR="$tmp" timed "$@"
    local most=0
    TMPDIR="$tmp" "${@:2}" >/dev/null &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        used=$(du -sk "$tmp" | cut -f1)
        ((used > most)) && most=$used
        sleep 0.01
    done
    wait "$pid" || true
    printf '%s: at most %d MB in $TMPDIR\n' "$1" $((most / 1024))
    rm -rf "$tmp"
}
if [ -x "$meter" ]; then
    timed "reading and metering (libebur128)" "$meter" "$input"
    meter_median=$last_median
fi
for chain in "" "--preset Podcast Voice --level --loudness -16"; do
    if [ -n "$chain" ]; then
        measured "--measure $chain" "$renderer" --measure -q --preset "Podcast Voice" --level --loudness -16 "$input"
    else
        measured "--measure" "$renderer" --measure -q "$input"
    fi
    if [ -n "${meter_median:-}" ]; then
        printf -- '--measure %s: %.2fx the CPU time of reading and metering\n' "$chain" "$(echo "$last_median / $meter_median" | bc -l)"
    fi
done
