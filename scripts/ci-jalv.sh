#!/usr/bin/env bash
# Elocita's two LV2 plug-ins in jalv (Debian's console LV2 host) on a dummy JACK server of this
# run's own: values set from jalv's command line (-c SYMBOL=VALUE) must be what the plug-in's
# control ports hold, as jalv's "controls" command lists them, and every other port its default.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --ci
scripts/build.sh Elocita_LV2

work=$(mktemp -d)
export HOME="$work/home"
mkdir -p "$HOME/.lv2"
ln -s "$root/build/Elocita_artefacts/Release/LV2/Elocita.lv2" "$HOME/.lv2/"
export LV2_PATH="$HOME/.lv2"
export JACK_DEFAULT_SERVER="elocita-ci-$$"
jackd --no-realtime -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
jack_pid=$!
trap 'kill "$jack_pid" 2> /dev/null || true; wait "$jack_pid" 2> /dev/null || true; rm -rf "$work"' EXIT
timeout 20 jack_wait -w > /dev/null || { cat "$work/jackd.log" >&2; echo "ci-jalv: FAILED: no JACK server" >&2; exit 1; }

failures=0
set_values=(even=80 output=-3 voice=0)
# Each port's expected value as jalv prints it: the values set, the defaults of the others.
expected=("even = 80.000000" "endings = 30.000000" "s = 40.000000" "p = 50.000000" "breaths = 30.000000"
          "consonants = 0.000000" "voice = 0.000000" "listen = 0.000000" "mix = 100.000000" "output = -3.000000"
          "gain_match = 0.000000" "compare = 0.000000")
for uri in https://orvex.audio/plugins/elocita https://orvex.audio/plugins/elocita-mono; do
    args=()
    for value in "${set_values[@]}"; do args+=(-c "$value"); done
    (printf 'controls\n'; sleep 2) | timeout 30 jalv -n "elocita-$$" "${args[@]}" "$uri" > "$work/jalv.log" 2>&1 || true
    # The list the "controls" command printed: the lines after its prompt.
    listed=$(sed -n '/^> /,$p' "$work/jalv.log" | sed 's/^> //')
    missing=()
    for line in "${expected[@]}"; do grep -qxF "$line" <<< "$listed" || missing+=("$line"); done
    if grep -q "^Plugin: *$uri$" "$work/jalv.log" && [ ${#missing[@]} -eq 0 ]; then
        echo "ci-jalv: $uri: ${set_values[*]} set from the command line, the other ports at their defaults"
    else
        cat "$work/jalv.log" >&2
        echo "ci-jalv: FAILED: $uri: missing ${missing[*]}" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "ci-jalv: passed"
exit "$failures"
