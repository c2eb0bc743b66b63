#!/usr/bin/env bash
# The main job: renders the bundled voice sample through Elocita's default processing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build/elocita "$@" Resources/voice.wav voice-elocita.wav
