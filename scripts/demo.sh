#!/usr/bin/env bash
# The main job: renders the bundled voice sample through Elocita's default processing.
# Builds only the renderer; replaces the result of an earlier run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh elocita
build/elocita -y "$@" Resources/voice.wav voice-elocita.wav
