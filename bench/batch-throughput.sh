#!/usr/bin/env bash
# Batch throughput of the renderer: 20 three-minute 48 kHz stereo files rendered with -j 1 and
# with -j 2, each RUNS times (default 3); prints the median wall time of each and their ratio.
# Not a test: run it on an otherwise idle machine.
#     bench/batch-throughput.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
exe=build/elocita
[ -x "$exe" ] || scripts/build.sh elocita

work="$(mktemp -d /tmp/elocita-batch-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Speech, not noise: the bundled sample made stereo and repeated to three minutes.
sox Resources/voice.wav -c 2 "$work/long.wav" repeat 14 trim 0 180
for i in $(seq -w 1 20); do cp "$work/long.wav" "$work/in/take$i.wav"; done

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

measure() {
    local jobs="$1"
    for _ in $(seq "$runs"); do
        rm -rf "$work/out"
        local start end
        start=$(date +%s.%N)
        "$exe" -q -j "$jobs" -o "$work/out" "$work/in"
        end=$(date +%s.%N)
        awk "BEGIN { print $end - $start }"
    done | median
}

one=$(measure 1)
two=$(measure 2)
audio=$((20 * 180))
awk -v a="$audio" -v one="$one" -v two="$two" 'BEGIN {
    printf "j1: %.1f s (%.0fx realtime)\nj2: %.1f s (%.0fx realtime)\nspeed-up j2 / j1: %.2fx\n", one, a / one, two, a / two, one / two }'
