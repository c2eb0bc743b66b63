#!/usr/bin/env bash
# Elocita's LV2 in Audacity 3.2.4 (Debian's, which has no VST3), headless under Xvfb, driven
# through its mod-script-pipe module (tests/audacity/pipe.py):
#   - the first start scans the plug-ins: both Elocita plug-ins must be listed, enabled and valid;
#   - then, on a mono and on a stereo file (the bundled voice sample, float), the mono and the
#     stereo plug-in applied with a parameter set (Even Words 80, Output -3 dB) and with a factory
#     preset (Spoken: Podcast Voice): each result must be the renderer's with the same settings,
#     delayed by the latency Audacity leaves in (it compensates no LV2 plug-in's latency),
#     within 1e-6. The delay found is printed and must be the plug-in's 9600 samples (0.2 s).
# Audacity 3.2 takes no Key=value parameters from scripting for LV2 effects (it keeps their
# current settings), so a parameter set is written as a user preset, which the scripting
# command names (Use_Preset="User Preset:NAME"), as a user would save one in the effect's dialog.
#     scripts/ci-audacity.sh        ELOCITA_KEEP=1 keeps the files for a look afterwards
# Audacity's script pipes are /tmp/audacity_script_pipe.*.UID: one run per user at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh --ci
scripts/build.sh Elocita_LV2 elocita elocita_export_match
pipe=(python3 "$root/tests/audacity/pipe.py")
match="$root/build/elocita_export_match"
latency=9600

work=$(mktemp -d)
audacity_pid=""
stop_audacity() {
    if [ -n "$audacity_pid" ]; then
        kill -TERM -- "-$audacity_pid" 2> /dev/null || true
        wait "$audacity_pid" 2> /dev/null || true
        audacity_pid=""
    fi
}
cleanup() {
    stop_audacity
    if [ "${ELOCITA_KEEP:-0}" = 1 ]; then echo "ci-audacity: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
fail() { echo "ci-audacity: FAILED: $*" >&2; failures=$((failures + 1)); }

# A home of its own, and only our bundle on the LV2 path: a short scan, the same every run.
export HOME="$work/home"
config="$HOME/.config/audacity"
mkdir -p "$HOME/.lv2" "$config" "$work/tmp"
ln -s "$root/build/Elocita_artefacts/Release/LV2/Elocita.lv2" "$HOME/.lv2/"
export LV2_PATH="$HOME/.lv2"

# In a session of its own, so that stopping it ends xvfb-run, Xvfb and Audacity together.
start_audacity() { # LOG
    setsid xvfb-run -a audacity > "$work/$1" 2>&1 &
    audacity_pid=$!
}

# WAV exports in 32-bit float (format 6), temporary files in the work folder.
cat > "$config/audacity.cfg" << CFG
[Directories]
TempDir=$work/tmp
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
CFG

echo "ci-audacity: first start (plug-in scan)"
start_audacity first.log
uris=("https://orvex.audio/plugins/elocita" "https://orvex.audio/plugins/elocita-mono")
for _ in $(seq 180); do
    [ -f "$config/pluginregistry.cfg" ] && grep -q "Path=${uris[1]}$" "$config/pluginregistry.cfg" \
        && grep -q "Path=${uris[0]}$" "$config/pluginregistry.cfg" && grep -q "^mod-script-pipe=" "$config/audacity.cfg" && break
    sleep 1
done
sleep 3
stop_audacity
for uri in "${uris[@]}"; do
    entry=$(grep -A12 "^Path=$uri$" "$config/pluginregistry.cfg" 2> /dev/null || true)
    if grep -q "^Enabled=1$" <<< "$entry" && grep -q "^Valid=1$" <<< "$entry"; then
        echo "listed, enabled and valid: $(grep '^Name=' <<< "$entry" | head -1 | cut -d= -f2-) ($uri)"
    else
        fail "$uri is not listed as enabled and valid: $entry"
    fi
done
[ "$failures" -eq 0 ] || exit 1

# The cases: name | effect id | channels | Audacity's setting | the renderer's arguments. A
# setting is "preset:NAME" (a factory preset) or "set:Key=value,..." (Audacity's keys: the
# port names, spaces as underscores).
cases=(
    "mono, Even Words 80 and Output -3 dB|OrvexElocita(mono)|1|set:Even_Words=80,Output=-3|--set even=80 --set output=-3"
    "stereo, Even Words 80 and Output -3 dB|OrvexElocita|2|set:Even_Words=80,Output=-3|--set even=80 --set output=-3"
    "mono, Spoken: Podcast Voice|OrvexElocita(mono)|1|preset:Spoken: Podcast Voice|--preset Spoken: Podcast Voice"
    "stereo, Spoken: Podcast Voice|OrvexElocita|2|preset:Spoken: Podcast Voice|--preset Spoken: Podcast Voice"
)

# The script module on; the parameter sets as user presets of both plug-ins (every port, as
# Audacity saves them); no project left to recover.
python3 - "$config" "$HOME/.lv2/Elocita.lv2" "${cases[@]}" << 'PY'
import base64, os, re, sys
config, bundle, cases = sys.argv[1], sys.argv[2], sys.argv[3:]
path = f"{config}/audacity.cfg"
text = open(path).read()
text = re.sub(r"^mod-script-pipe=\d+$", "mod-script-pipe=1", text, count=1, flags=re.M)
text = re.sub(r"\[ActiveProjects\]\n(\d+=.*\n)*", "", text)
open(path, "w").write(text)

# Audacity's keys and defaults for every input control port, from the bundle's own description.
ports = re.findall(r'a lv2:InputPort , lv2:ControlPort ;[^\]]*?lv2:name "([^"]+)" ;[^\]]*?lv2:default (-?[0-9.]+)',
                   open(f"{bundle}/elocita.ttl").read().split("doap:name")[1])
defaults = {name.replace(" ", "_"): value for name, value in ports}
if "Even_Words" not in defaults or "Enabled" not in defaults:
    sys.exit(f"ci-audacity: no control ports found in {bundle}/elocita.ttl")
# Audacity's settings group of an effect: the base64 of its id, with "=" escaped.
groups = [base64.b64encode(f"Effect_LV2_ORVEX_{name}".encode()).decode().replace("=", "\\=")
          for name in ("ORVEX Elocita", "ORVEX Elocita (Mono)")]
path = f"{config}/pluginsettings.cfg"
text = open(path).read() if os.path.exists(path) else ""
for index, case in enumerate(cases):
    setting = case.split("|")[3]
    if not setting.startswith("set:"):
        continue
    values = dict(defaults)
    for pair in setting[4:].split(","):
        key, value = pair.split("=")
        if key not in values:
            sys.exit(f"ci-audacity: no parameter {key} among {sorted(values)}")
        values[key] = value
    parameters = " ".join(f'{key}="{values[key]}"' for key in sorted(values))
    for group in groups:
        text += f"[pluginsettings/base64\\:{group}/private/UserPresets/case{index}]\nParameters={parameters}\n"
open(path, "w").write(text)
PY

# The bundled voice sample as float: six seconds mono, and the next six as the right channel.
sox Resources/voice.wav -e floating-point -b 32 "$work/mono.wav" trim 0 6
sox Resources/voice.wav -e floating-point -b 32 "$work/right.wav" trim 6 6
sox -M "$work/mono.wav" "$work/right.wav" "$work/stereo.wav"

echo "ci-audacity: second start (scripting)"
start_audacity second.log
timeout 180 "${pipe[@]}" --wait 170 || { fail "Audacity's script pipe never answered"; exit 1; }

for index in "${!cases[@]}"; do
    IFS='|' read -r name effect channels setting render <<< "${cases[$index]}"
    file=$([ "$channels" = 1 ] && echo mono || echo stereo)
    if [ "${setting%%:*}" = preset ]; then use="Factory Preset:${setting#preset:}"; else use="User Preset:case$index"; fi
    out="$work/audacity-$index.wav"
    if ! timeout 300 "${pipe[@]}" "Import2: Filename=$work/$file.wav" "SelectAll:" "$effect: Use_Preset=\"$use\"" \
        "Export2: Filename=$out NumChannels=$channels" "RemoveTracks:" > "$work/pipe-$index.log" 2>&1; then
        cat "$work/pipe-$index.log" >&2
        fail "$name: Audacity did not apply and export"
        break
    fi
    if [ "${render#--preset }" != "$render" ]; then args=(--preset "${render#--preset }"); else read -r -a args <<< "$render"; fi
    build/elocita --quiet -y "${args[@]}" "$work/$file.wav" "$work/rendered-$index.wav"
    if "$match" shift "$out" "$work/rendered-$index.wav" 20000 > "$work/shift-$index.txt"; then
        shift=$(sed -n 's/^shift \([0-9]*\)$/\1/p' "$work/shift-$index.txt")
        echo "$name: Audacity's result = renderer's, $shift samples late"
        [ "$shift" = "$latency" ] || fail "$name: Audacity left $shift samples of delay, expected the latency, $latency"
    else
        fail "$name: Audacity's result is not the renderer's at any delay up to 20000 samples: $(cat "$work/shift-$index.txt")"
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "ci-audacity: $failures check(s) failed" >&2
    exit 1
fi
echo "ci-audacity: passed"
