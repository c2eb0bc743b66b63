#!/usr/bin/env bash
# CI: runs each libFuzzer target for a bounded time (FUZZ_SECONDS, 60 by default) from its seed
# corpus in fuzz/corpus/, under AddressSanitizer and UndefinedBehaviorSanitizer. A crash fails the
# run and leaves its input in build-asan/fuzz-artifacts/; add it to the target's corpus folder as
# a regression case once fixed (every corpus file is replayed first on each run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --ci
seconds="${FUZZ_SECONDS:-60}"
targets=(state audio_file)

scripts/build-asan.sh "${targets[@]/#/elocita_fuzz_}"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/sanitizers/ubsan.supp"
mkdir -p build-asan/fuzz-artifacts

for target in "${targets[@]}"; do
    work="build-asan/fuzz-corpus-$target"
    mkdir -p "$work"
    echo "ci-fuzz: $target for ${seconds} s"
    # New inputs go to the work folder; the seeds in the repository are only read.
    status=0
    setarch "$(uname -m)" -R xvfb-run -a "build-asan/elocita_fuzz_$target" "$work" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build-asan/fuzz-artifacts/$target-" > "build-asan/fuzz-$target.log" 2>&1 || status=$?
    grep -E "INITED|^Done|stat::number_of_executed_units|stat::new_units_added" "build-asan/fuzz-$target.log" || true
    if [ "$status" -ne 0 ]; then
        echo "ci-fuzz: $target FAILED (exit $status):"
        tail -n 60 "build-asan/fuzz-$target.log"
        exit 1
    fi
done
echo "ci-fuzz: no crashes"
