#!/usr/bin/env bash
# Regenerates Resources/voice.wav, the bundled voice sample: speech synthesised with Debian's
# espeak-ng, resampled to 48 kHz with sox. Both are ours to redistribute.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
text="Speech is clearer when every word arrives. She sells sea shells, softly, by the sea shore. \
Peter picked a bright pepper, and then, after a pause, he whispered the last few words."
espeak-ng -v en-us -s 150 -a 120 -w "$tmp/raw.wav" "$text"
sox "$tmp/raw.wav" -r 48000 -b 16 -c 1 Resources/voice.wav
echo "wrote Resources/voice.wav"
