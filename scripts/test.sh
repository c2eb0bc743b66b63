#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
# The LV2 torture run crashed in 2 of 6 CI runs on 2027-01-02 (after its second rate, where JUCE's
# LV2 host makes a fresh instance) and in none of about 100 runs by hand, alone or under load;
# its cause is not found yet. It runs on its own after the rest, and a crash gets one more run,
# which the output shows; a failure that repeats fails.
torture='TortureRun/.LV2.'
xvfb-run -a ctest --output-on-failure --parallel "$(nproc)" -E "$torture"
xvfb-run -a ctest --output-on-failure -R "$torture" --repeat until-pass:2
