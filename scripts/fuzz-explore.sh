#!/usr/bin/env bash
# Explores one libFuzzer target at random for a while, for a developer during work (CI only replays
# the corpus, scripts/ci-fuzz.sh). New inputs collect in build-asan/fuzz-explore-TARGET/; a crash
# stops the run and leaves its input in build-asan/fuzz-artifacts/. Fix what it finds, then add the
# input to fuzz/corpus/TARGET/ so that CI keeps it from coming back.
#     scripts/fuzz-explore.sh state 10
#     scripts/fuzz-explore.sh audio_file 10
#     scripts/fuzz-explore.sh input 10
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ $# -ne 2 ] || [[ ! "$1" =~ ^(state|audio_file|input)$ ]] || [[ ! "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/fuzz-explore.sh state|audio_file|input MINUTES" >&2
    exit 2
fi
target=$1
minutes=$2

scripts/setup.sh --ci
scripts/build-asan.sh "elocita_fuzz_$target"

# The input target frees all it allocates: there a leak is a failure too (as in scripts/ci-fuzz.sh).
leaks=0
[ "$target" != input ] || leaks=1
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=$leaks"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/sanitizers/ubsan.supp"
work="build-asan/fuzz-explore-$target"
mkdir -p "$work" build-asan/fuzz-artifacts
echo "fuzz-explore: $target for $minutes min; new inputs in $work"
status=0
setarch "$(uname -m)" -R xvfb-run -a "build-asan/elocita_fuzz_$target" "$work" "fuzz/corpus/$target" \
    -max_total_time=$((minutes * 60)) -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-asan/fuzz-artifacts/$target-" || status=$?
if [ "$status" -ne 0 ]; then
    echo "fuzz-explore: $target found a failure (exit $status); its input is in build-asan/fuzz-artifacts/" >&2
    exit 1
fi
echo "fuzz-explore: $target, nothing found in $minutes min"
