#!/usr/bin/env bash
# How much CPU the open editor costs, read from /proc the way `top` does, on a virtual display:
#   1. the Standalone, idle (no audio device here, so nothing is processed), for 20 s;
#   2. the editor harness with nothing flowing, for 20 s;
#   3. the editor harness with the bundled speech flowing through the processor in real time, for 20 s.
# Usage: tools/editor-cpu.sh [build dir] [seconds]   (default: build, 20)
# Prints one line per run: the share of one core used over the measured seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-20}"
warmup=3
standalone="$build/Elocita_artefacts/Release/Standalone/Elocita"
harness="$build/elocita_editor_cpu"

for exe in "$standalone" "$harness"; do
    [ -x "$exe" ] || { echo "missing $exe (build the Elocita_Standalone and elocita_editor_cpu targets)" >&2; exit 1; }
done

# Our own X server, so that the process measured is the program itself, not xvfb-run.
displayFile=$(mktemp)
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$displayFile" 2>/dev/null &
xvfbPid=$!
trap 'kill "$xvfbPid" 2>/dev/null || true; rm -f "$displayFile"' EXIT
for _ in $(seq 50); do [ -s "$displayFile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$displayFile")"

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# measure NAME COMMAND...: starts the command, skips its start-up, then samples its CPU time.
measure() {
    local name="$1"; shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep "$warmup"
    if ! kill -0 "$pid" 2>/dev/null; then echo "$name: exited early" >&2; return 1; fi
    local t0 w0 t1 w1
    t0=$(ticks "$pid"); w0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(ticks "$pid"); w1=$(date +%s.%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v n="$name" -v d="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
        'BEGIN { printf "%-28s %5.1f %% of one core over %.1f s\n", n ":", 100 * d / hz / (w1 - w0), w1 - w0 }'
}

measure "standalone, idle" "$standalone"
measure "editor harness, idle" "$harness" $((seconds + warmup + 5))
measure "editor harness, speech" "$harness" $((seconds + warmup + 5)) Resources/voice.wav
