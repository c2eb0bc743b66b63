#!/usr/bin/env bash
# CI: the unit tests and the LV2 library called directly under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan, clang), then the threaded tests under ThreadSanitizer (build-tsan): the editor feed's reader, the editor
# shown while audio runs, a host thread moving a parameter the editor shows, and the host tests
# (VST3 and LV2 built with the same runtime, loaded by JUCE's hosting classes, torture run
# included), and the LV2 library with its editor called directly (tests/lv2). Any report fails
# the run. Each build folder is configured once; ccache makes rebuilds cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --ci
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# Line tables name files relative to the checkout (below), so the compiler cache need not tell
# checkouts in different folders apart.
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

# As in build-asan: optimised enough for the DSP tests, with line tables for the reports.
debug="-O1 -g1 -fdebug-prefix-map=$root=."
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$debug" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$debug"
       -DELOCITA_BUILD_BENCH=OFF)

# High-entropy address layouts break the sanitizers' shadow memory on some kernels.
norandom=(setarch "$(uname -m)" -R)

scripts/build-asan.sh elocita_tests elocita_lv2_tests

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/sanitizers/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/tools/sanitizers/lsan.supp:print_suppressions=0"
echo "ci-sanitizers: unit tests under ASan+UBSan"
(cd build-asan && "${norandom[@]}" xvfb-run -a ./elocita_tests --gtest_brief=1)
# The LV2 library as a careless host calls it: damaged and random states, broken features.
echo "ci-sanitizers: the LV2 library under ASan+UBSan"
(cd build-asan && "${norandom[@]}" xvfb-run -a ./elocita_lv2_tests --gtest_brief=1)

if [ ! -f build-tsan/build.ninja ]; then
    cmake -S . -B build-tsan -G Ninja "${flags[@]}" -DELOCITA_TSAN=ON
fi
# Only what runs under TSan: the threaded tests have a binary of their own.
cmake --build build-tsan --parallel "$jobs" --target elocita_threaded_tests elocita_host_tests elocita_lv2_tests

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/sanitizers/tsan.supp"
echo "ci-sanitizers: threaded tests under TSan"
(cd build-tsan && "${norandom[@]}" xvfb-run -a ./elocita_threaded_tests --gtest_brief=1 \
    --gtest_filter='EditorFeed.ReaderThreadSeesOnlyWholeValues:Concurrency.*:EditorControls.TooltipsTickColoursAndBindings')
echo "ci-sanitizers: host tests under TSan"
(cd build-tsan && "${norandom[@]}" xvfb-run -a ./elocita_host_tests --gtest_brief=1)
echo "ci-sanitizers: the LV2 library and its editor, called directly, under TSan"
(cd build-tsan && "${norandom[@]}" xvfb-run -a ./elocita_lv2_tests --gtest_brief=1)
echo "ci-sanitizers: no reports"
