#!/usr/bin/env bash
# Part of scripts/ci-windows.sh: the Windows build against the Linux one, bit for bit.
#     scripts/ci-windows-compare.sh WORKDIR WINE
# - the VST3's renders of the bundled voice (factory programs and block sizes below) and its
#   saved state after each, from elocita_vst3_render on both systems;
# - elocita.exe's outputs against the Linux renderer's for WAV, FLAC, AIFF and MP3 input, plain
#   and with --level --loudness podcast; Ogg output decoded and its difference measured (the two
#   libvorbis builds round differently);
# - file names beyond ASCII in a single render and a batch, a path given with a leading slash,
#   device names refused, the exit codes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(realpath "$1")
wine=$2
win=build-windows
vst3_win="Z:$root/$win/Elocita_artefacts/Release/VST3/Elocita.vst3/Contents/x86_64-win/Elocita.vst3"
vst3_linux="$root/build/Elocita_artefacts/Release/VST3/Elocita.vst3"
voice="$root/Resources/voice.wav"
failed=0
fail() {
    echo "ci-windows: FAILED: $*"
    failed=1
}

mkdir -p "$work/vst3" "$work/cli"
cd "$work/vst3"
echo "ci-windows: the VST3's renders and state against the Linux build's"
# program:block: the default, two presets (Spoken: Podcast Voice, Vocals: Harsh S Rescue), two block sizes.
for setup in 0:512 0:64 10:512 8:512 10:1000; do
    program=${setup%:*} block=${setup#*:}
    "$root/build/elocita_vst3_render" "$vst3_linux" "$voice" "$program" "$block" "linux-$program-$block.raw" "linux-$program-$block.state"
    $wine "$root/$win/elocita_vst3_render.exe" "$vst3_win" "Z:$voice" "$program" "$block" "win-$program-$block.raw" "win-$program-$block.state"
    if cmp -s "linux-$program-$block.raw" "win-$program-$block.raw" && cmp -s "linux-$program-$block.state" "win-$program-$block.state"; then
        echo "  program $program, block $block: audio ($(stat -c %s "win-$program-$block.raw") bytes) and state identical"
    else
        fail "VST3 program $program, block $block differs from Linux"
    fi
done

cd "$work/cli"
echo "ci-windows: elocita.exe against the Linux renderer"
cp "$voice" voice.wav
sox voice.wav voice.flac
sox voice.wav voice.aiff
lame --quiet -b 128 voice.wav voice.mp3
linux="$root/build/elocita"
windows=("$wine" "$root/$win/elocita.exe")
for input in voice.wav voice.flac voice.aiff voice.mp3; do
    extension=${input##*.}
    [ "$extension" = mp3 ] && extension=wav # MP3 renders to WAV
    for mode in plain loud; do
        options=()
        [ $mode = loud ] && options=(--level --loudness podcast)
        "$linux" -q "${options[@]}" "$input" "linux-$mode-$input.$extension"
        "${windows[@]}" -q "${options[@]}" "$input" "win-$mode-$input.$extension"
        if cmp -s "linux-$mode-$input.$extension" "win-$mode-$input.$extension"; then
            echo "  $input, $mode: identical ($(stat -c %s "win-$mode-$input.$extension") bytes)"
        else
            fail "elocita.exe's $mode render of $input differs from Linux"
        fi
    done
done
# Ogg: the decoders and encoders of the two libvorbis builds round differently.
sox voice.wav voice.ogg
"$linux" -q voice.ogg linux.ogg
"${windows[@]}" -q voice.ogg win.ogg
difference=$(sox -m -v 1 linux.ogg -v -1 win.ogg -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
echo "  voice.ogg: largest difference of the decoded outputs $difference (full scale 1)"
awk -v d="$difference" 'BEGIN { exit !(d < 0.01) }' || fail "Ogg outputs differ by $difference"

echo "ci-windows: file names, paths and devices"
cp voice.wav "vöice.wav"
cp voice.wav "音声.wav"
"${windows[@]}" -q "vöice.wav" "vöice-out.wav" || fail "rendering vöice.wav"
"${windows[@]}" -q "音声.wav" "音声-out.wav" --labels "音声.txt" || fail "rendering 音声.wav"
cmp -s "vöice-out.wav" "win-plain-voice.wav.wav" || fail "vöice-out.wav differs"
cmp -s "音声-out.wav" "win-plain-voice.wav.wav" || fail "音声-out.wav differs"
[ -s "音声.txt" ] || fail "no labels beside 音声-out.wav"
mkdir -p batch-in batch-out
cp voice.wav "batch-in/vöice.wav"
cp voice.wav "batch-in/音声.wav"
"${windows[@]}" -q -o batch-out batch-in || fail "the batch over Unicode names"
[ "$(ls batch-out | sort | tr '\n' ' ')" = "vöice-elocita.wav 音声-elocita.wav " ] || fail "batch outputs: $(ls batch-out)"
# A leading slash is a path (on the current drive), never an option.
"${windows[@]}" -q "$work/cli/voice.wav" "$work/cli/slash-out.wav" || fail "a path with a leading slash"
cmp -s slash-out.wav win-plain-voice.wav.wav || fail "the render through /-paths differs"
# Backslashes and a drive letter.
"${windows[@]}" -q "Z:${work//\//\\}\\cli\\voice.wav" "Z:${work//\//\\}\\cli\\drive-out.wav" || fail "a drive-letter path"
cmp -s drive-out.wav win-plain-voice.wav.wav || fail "the render through a drive-letter path differs"
# Devices are refused; an existing output is kept without -y and replaced with it.
for device in NUL CON nul.wav COM1.wav; do
    status=0
    message=$("${windows[@]}" -q voice.wav "$device" 2>&1) || status=$?
    if [ $status -eq 0 ] || ! echo "$message" | grep -q "writing to a device is not supported"; then
        fail "output $device: exit $status, '$message'"
    fi
done
status=0
"${windows[@]}" -q voice.flac vöice-out.wav 2>/dev/null || status=$?
[ $status -ne 0 ] && cmp -s "vöice-out.wav" "win-plain-voice.wav.wav" || fail "an existing output was replaced without -y"
"${windows[@]}" -q -y --level --loudness podcast voice.wav vöice-out.wav || fail "-y did not replace the output"
cmp -s "vöice-out.wav" "win-loud-voice.wav.wav" || fail "the replaced output differs"
status=0
"${windows[@]}" -q -y voice.wav voice.wav 2>/dev/null || status=$?
[ $status -ne 0 ] && cmp -s voice.wav "$voice" || fail "the input was replaced by its own render"
leftovers=$(find . -name '.*elocita-tmp-*' | head -5)
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"
# The same messages and exit code as on Linux for a missing input.
linux_status=0 windows_status=0
linux_message=$("$linux" missing.wav out.wav 2>&1) || linux_status=$?
windows_message=$("${windows[@]}" missing.wav out.wav 2>&1) || windows_status=$?
[ "$linux_message" = "$windows_message" ] && [ $linux_status = $windows_status ] \
    || fail "a missing input: Linux '$linux_message' ($linux_status), Windows '$windows_message' ($windows_status)"

[ $failed = 1 ] || echo "ci-windows: Windows and Linux outputs agree"
exit $failed
