#!/usr/bin/env bash
# CI: each libFuzzer target, under AddressSanitizer and UndefinedBehaviorSanitizer, replays its
# committed corpus (fuzz/corpus/<target>), then takes a fixed number of steps from a fixed seed,
# so that a pass is a pass on every machine and every run. Exploring at random is
# scripts/fuzz-explore.sh; whatever it finds is fixed and its input added to the corpus, which
# this run replays from then on. A failure leaves its input in build-asan/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --ci
targets=(state audio_file input)
# Steps after the replay, per target: about half a minute each here.
declare -A steps=([state]=20000 [audio_file]=6000 [input]=6000)
# The input target frees all it allocates: there a leak fails the run too.
declare -A leaks=([state]=0 [audio_file]=0 [input]=1)
# The input target reads its scratch files through the file system, and some values its code
# compares differ from run to run; libFuzzer's comparison tracing takes compared values as words
# to mutate with, so its new inputs varied (367 and 368 in two like runs). Without that tracing
# the seeded steps find the same inputs every time.
declare -A extra=([state]="" [audio_file]="" [input]="-use_cmp=0")

scripts/build-asan.sh "${targets[@]/#/elocita_fuzz_}"

mkdir -p build-asan/fuzz-artifacts

# The same process image on every run, so that the fuzzer takes the same steps: addresses reach
# its choices (the comparisons it traces hold pointers, and where JUCE's buffers lie changes the
# coverage of some inputs), and they move with the stack and the heap. So: no address
# randomisation (setarch -R); a fixed environment (env -i: no caller's variables, no display, which
# no target needs); no path of the checkout anywhere (the fuzzers, their corpora and the
# suppressions are staged in a folder whose path has the same length on every run, and named
# relative to it), since the environment and the arguments lie at the top of the stack, libFuzzer
# copies the arguments to the heap and the sanitizers read the executable's path at start, which
# moves what is mapped after it; and -reload=0, since libFuzzer otherwise lists its work folder
# once a second, allocating at moments that depend on the machine's speed. Descriptors too: the
# numbers the fuzzers' opens return reach the traced comparisons, so each starts with 0, 1 and 2
# alone (stdin on /dev/null: CI runs with none).
stage=$(mktemp -d /tmp/elocita-fuzz.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cp "${targets[@]/#/build-asan/elocita_fuzz_}" tools/sanitizers/ubsan.supp "$stage/"
cp -r fuzz/corpus "$stage/corpus"
mkdir -p "$stage/artifacts"

closeDescriptors() {
    local fd
    for fd in $(ls "/proc/$BASHPID/fd"); do
        [ "$fd" -le 2 ] || eval "exec $fd>&-"
    done
}

run() {
    local target=$1 log=$2
    shift 2
    local status=0
    (closeDescriptors && cd "$stage" && env -i PATH=/usr/bin:/bin \
        ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=${leaks[$target]}" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=ubsan.supp" \
        setarch "$(uname -m)" -R "./elocita_fuzz_$target" -timeout=20 -rss_limit_mb=2048 -reload=0 \
        -print_final_stats=1 -artifact_prefix="artifacts/$target-" "$@") < /dev/null > "$log" 2>&1 || status=$?
    cp -r "$stage/artifacts/." build-asan/fuzz-artifacts/
    grep -E "INITED|DONE|stat::number_of_executed_units|stat::new_units_added" "$log" || true
    if [ "$status" -ne 0 ]; then
        echo "ci-fuzz: $target FAILED (exit $status):"
        tail -n 60 "$log"
        exit 1
    fi
}

for target in "${targets[@]}"; do
    echo "ci-fuzz: $target, the committed corpus"
    # A seed here too: without one libFuzzer takes the time's, and the order in which it loads
    # the corpus follows it (which inputs it keeps changed from run to run).
    run "$target" "build-asan/fuzz-$target-replay.log" -seed=1 -runs=0 "corpus/$target"

    # New inputs go to a fresh work folder, so that every run starts from the same place; the
    # committed corpus is only read.
    mkdir -p "$stage/work-$target"
    echo "ci-fuzz: $target, ${steps[$target]} steps from seed 1"
    # shellcheck disable=SC2086 # the extra flags are words
    run "$target" "build-asan/fuzz-$target.log" -seed=1 -runs="${steps[$target]}" ${extra[$target]} "work-$target" "corpus/$target"
done
echo "ci-fuzz: no crashes"
