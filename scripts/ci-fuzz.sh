#!/usr/bin/env bash
# CI: each libFuzzer target, under AddressSanitizer and UndefinedBehaviorSanitizer, replays its
# committed corpus (fuzz/corpus/<target>), then takes a fixed number of steps from a fixed seed,
# so that a pass is a pass on every machine and every run. Exploring at random is
# scripts/fuzz-explore.sh; whatever it finds is fixed and its input added to the corpus, which
# this run replays from then on. A failure leaves its input in build-asan/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --ci
targets=(state audio_file input)
# Steps after the replay, per target: about half a minute each here.
declare -A steps=([state]=20000 [audio_file]=6000 [input]=6000)
# The input target frees all it allocates: there a leak fails the run too.
declare -A leaks=([state]=0 [audio_file]=0 [input]=1)

scripts/build-asan.sh "${targets[@]/#/elocita_fuzz_}"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/sanitizers/ubsan.supp"
mkdir -p build-asan/fuzz-artifacts

run() {
    local target=$1 log=$2
    shift 2
    local status=0
    ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=${leaks[$target]}" \
        setarch "$(uname -m)" -R xvfb-run -a "build-asan/elocita_fuzz_$target" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-asan/fuzz-artifacts/$target-" "$@" > "$log" 2>&1 || status=$?
    grep -E "INITED|DONE|stat::number_of_executed_units|stat::new_units_added" "$log" || true
    if [ "$status" -ne 0 ]; then
        echo "ci-fuzz: $target FAILED (exit $status):"
        tail -n 60 "$log"
        exit 1
    fi
}

for target in "${targets[@]}"; do
    echo "ci-fuzz: $target, the committed corpus"
    run "$target" "build-asan/fuzz-$target-replay.log" -runs=0 "fuzz/corpus/$target"

    # New inputs go to a fresh work folder, so that every run starts from the same place; the
    # committed corpus is only read.
    work="build-asan/fuzz-work-$target"
    rm -rf "$work"
    mkdir -p "$work"
    echo "ci-fuzz: $target, ${steps[$target]} steps from seed 1"
    run "$target" "build-asan/fuzz-$target.log" -seed=1 -runs="${steps[$target]}" "$work" "fuzz/corpus/$target"
done
echo "ci-fuzz: no crashes"
