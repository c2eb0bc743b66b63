#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, when missing.
# Idempotent and quick when everything is already there.
#     scripts/setup.sh        what the build, the demo and the tests need
#     scripts/setup.sh --ci   also the tools of the CI checks: clang (sanitizers, fuzzing),
#                             clang-format (scripts/check-format.sh),
#                             Ardour, Audacity (scripts/ci-audacity.sh), jalv with JACK
#                             (scripts/ci-jalv.sh), and what packaging checks with
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
    libcurl4-openssl-dev
    lv2-dev sordi libgtest-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    espeak-ng sox lame
    libcli11-dev libebur128-dev libmpg123-dev nlohmann-json3-dev
    ladspa-sdk
)
if [ "${1:-}" = --ci ]; then
    packages+=(clang libclang-rt-14-dev clang-format-14 ardour audacity python3 jalv jackd2 lintian file)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
