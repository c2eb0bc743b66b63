#!/usr/bin/env bash
# CI: the Windows build from scratch (scripts/build-windows.sh), checked under wine64:
#   the unit tests and the VST3 host tests (judged by the lines they print, not the exit code
#   alone: a crash under Wine's debugger once exited 0), pluginval at strictness 10, the editor
#   opened in the Standalone and captured, the VST3's renders and saved state against the Linux
#   build's, elocita.exe's outputs against the Linux renderer's, Unicode file names, and the
#   installer installed and uninstalled silently.
# The Linux side comes from build/ (scripts/build.sh, which the test step has run).
#     scripts/ci-windows.sh            from scratch (removes build-windows/)
#     scripts/ci-windows.sh --keep     over the build that is there
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --windows

[ "${1:-}" = --keep ] || rm -rf build-windows
export ELOCITA_JOBS="${ELOCITA_JOBS:-$(nproc)}"
scripts/build-windows.sh "Elocita_VST3 Elocita_Standalone elocita elocita_tests elocita_host_tests pluginval elocita_vst3_render"
scripts/build.sh elocita Elocita_VST3 elocita_vst3_render
echo "ci-windows: built at $SECONDS s"

work="$root/build-windows/ci"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x $wine ] || wine=$(command -v wine64 || command -v wine)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
# The Wine programs of one prefix share one wineserver and its desktop, which takes the display
# of the program that started it, and a window of one program takes the focus from (and closes
# the menus of) another: each program that runs beside others gets a prefix and an X server of
# its own. 24 bits: JUCE crashes at Xvfb's default 8, where Wine answers its display query
# UNSUPPORTED.
servers=()
prefixes=()
first_display=90
while [ -e /tmp/.X$first_display-lock ] || [ -e /tmp/.X$((first_display + 1))-lock ] \
    || [ -e /tmp/.X$((first_display + 2))-lock ] || [ -e /tmp/.X$((first_display + 3))-lock ]; do
    first_display=$((first_display + 4))
done
for i in 0 1 2 3; do
    Xvfb :$((first_display + i)) -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
    servers+=($!)
    prefixes+=("$root/build-windows/wine$([ $i = 0 ] || echo "-$i")")
done
export DISPLAY=:$first_display
stop_wine() {
    for i in 0 1 2 3; do WINEPREFIX=${prefixes[$i]} "$wineserver" -k 2>/dev/null || true; done
    kill "${servers[@]}" 2>/dev/null || true
}
trap stop_wine EXIT
sleep 1
boots=()
for i in 0 1 2 3; do
    (WINEPREFIX=${prefixes[$i]} DISPLAY=:$((first_display + i)) $wine wineboot --init >/dev/null 2>&1 || true) &
    boots+=($!)
done
wait "${boots[@]}"
# Runs a Wine program in prefix and display number $1.
isolated() {
    local i=$1
    shift
    WINEPREFIX=${prefixes[$i]} DISPLAY=:$((first_display + i)) "$@"
}

win=build-windows
vst3_win=$win/Elocita_artefacts/Release/VST3/Elocita.vst3/Contents/x86_64-win/Elocita.vst3
vst3_linux=build/Elocita_artefacts/Release/VST3/Elocita.vst3
failed=0
fail() {
    echo "ci-windows: FAILED: $*"
    failed=1
}

echo "ci-windows: the binaries import only Windows' own DLLs"
for binary in "$vst3_win" $win/Elocita_artefacts/Release/Standalone/Elocita.exe $win/elocita.exe; do
    imports=$(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name/ {print $3}' | sort -f | tr '\n' ' ')
    echo "  $(basename "$binary"): $imports"
    if echo "$imports" | grep -qiE 'libstdc|libgcc|winpthread|libpng|libjpeg|flac|ogg|vorbis|mpg123|ebur128|zlib'; then
        fail "$binary imports a DLL that Windows does not have"
    fi
done

# A gtest binary passed when it printed its "[  PASSED  ] N tests." line, no "[  FAILED  ]"
# line, and exited 0.
gtest_under_wine() {
    local name=$1 log=$2
    shift 2
    local status=0
    "$@" >"$log" 2>&1 || status=$?
    if [ $status -ne 0 ] || ! grep -q '^\[  PASSED  \]' "$log" || grep -q '^\[  FAILED  \]' "$log"; then
        fail "$name (exit $status, log $log)"
        grep -E '^\[  FAILED  \]|Failure|page fault' "$log" | head -20 || true
    else
        echo "ci-windows: $name: $(grep '^\[  PASSED  \]' "$log" | tail -1), $(grep -cE '^\[  SKIPPED \] .*\([0-9]+ ms\)' "$log" || true) skipped"
    fi
}

echo "ci-windows: unit tests and host tests under Wine"
# Two shards of the unit tests beside the host tests: much of their time is Wine waiting.
shards=()
for shard in 0 1; do
    GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard gtest_under_wine "unit tests, shard $shard" "$work/unit-$shard.log" \
        isolated $((shard + 1)) $wine $win/elocita_tests.exe &
    shards+=($!)
done
gtest_under_wine "host tests" "$work/host.log" isolated 3 $wine $win/elocita_host_tests.exe
wait "${shards[@]}" || true
# The background shards report through their logs.
for shard in 0 1; do
    log="$work/unit-$shard.log"
    if ! grep -q '^\[  PASSED  \]' "$log" || grep -q '^\[  FAILED  \]' "$log"; then failed=1; fi
done

echo "ci-windows: tests done at $SECONDS s"
echo "ci-windows: pluginval, strictness 10"
for seed in 0x2 0x2a; do
    log="$work/pluginval-$seed.log"
    (cd "$work" && HOME="$work" $wine "$root/$win/pluginval.exe" --strictness-level 10 \
        --random-seed $seed --timeout-ms 120000 --validate "Z:$root/$vst3_win") >"$log" 2>&1 || true
    if grep -q '^SUCCESS' "$log" && ! grep -qE 'FAILED|!!!' "$log"; then
        echo "ci-windows: pluginval seed $seed: SUCCESS"
    else
        fail "pluginval seed $seed (log $log)"
        grep -E 'FAILED|!!!' "$log" | head -20 || true
    fi
done

echo "ci-windows: pluginval done at $SECONDS s"
scripts/ci-windows-compare.sh "$work" "$wine" || failed=1
echo "ci-windows: comparisons done at $SECONDS s"

echo "ci-windows: the editor in the Standalone, captured"
(
    cd "$work"
    $wine "$root/$win/Elocita_artefacts/Release/Standalone/Elocita.exe" >editor.log 2>&1 &
    standalone=$!
    sleep 12
    /usr/bin/import -window root editor.png || true
    kill $standalone 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
)
colours=$( [ -f "$work/editor.png" ] && /usr/bin/convert "$work/editor.png" -format '%k' info: || echo 0)
if [ "$colours" -ge 64 ]; then
    echo "ci-windows: editor picture: $colours colours ($work/editor.png)"
else
    fail "the editor picture is blank ($colours colours)"
fi

echo "ci-windows: installer, silent install and uninstall"
scripts/package-windows.sh >/dev/null
$wine "$win/Elocita-$(head -n 1 VERSION)-setup.exe" /S /PATH=1
program="$WINEPREFIX/drive_c/Program Files/ORVEX/Elocita"
vst3_dir="$WINEPREFIX/drive_c/Program Files/Common Files/VST3/Elocita.vst3"
expected="Elocita Standalone.exe|LICENSE.txt|README.md|Uninstall.exe|elocita.exe|voice.wav"
found=$(ls "$program" 2>/dev/null | sort | tr '\n' '|' | sed 's/|$//')
[ "$found" = "$expected" ] || fail "installed files: '$found', expected '$expected'"
[ -f "$vst3_dir/Contents/x86_64-win/Elocita.vst3" ] || fail "the VST3 is not in Common Files\\VST3"
path=$($wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path | tr -d '\r')
echo "$path" | grep -q 'ORVEX\\Elocita' || fail "elocita is not on the PATH"
"$wine" "C:\\Program Files\\ORVEX\\Elocita\\Uninstall.exe" /S
sleep 3 # the uninstaller finishes from a copy of itself
[ ! -e "$program" ] || fail "the uninstaller left $(ls "$program" | tr '\n' ' ')"
[ ! -e "$vst3_dir" ] || fail "the uninstaller left the VST3"
path=$($wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path | tr -d '\r')
if echo "$path" | grep -q 'ORVEX'; then fail "the uninstaller left elocita on the PATH"; fi
[ $failed = 1 ] || echo "ci-windows: installer: installed, checked and removed"

echo "ci-windows: finished at $SECONDS s"
if [ $failed = 0 ]; then
    echo "ci-windows: all Windows checks passed"
fi
exit $failed
