#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, when missing.
# Idempotent and quick when everything is already there.
#     scripts/setup.sh        what the build, the demo and the tests need
#     scripts/setup.sh --ci   also the tools of the CI checks: clang (sanitizers, fuzzing),
#                             clang-format (scripts/check-format.sh),
#                             Ardour, Audacity (scripts/ci-audacity.sh), jalv with JACK
#                             (scripts/ci-jalv.sh), and what packaging checks with
#     scripts/setup.sh --windows  also the Windows cross-build (scripts/build-windows.sh) and its
#                             tests under Wine (scripts/ci-windows.sh): MinGW-w64, Wine, NSIS,
#                             and Debian's source lines for the libraries built from source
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
windows=0
for arg in "$@"; do
    case $arg in
        --ci) packages+=(clang libclang-rt-14-dev clang-format-14 ardour audacity python3 jalv jackd2 lintian file) ;;
        --windows)
            windows=1
            packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64 mingw-w64-tools
                libz-mingw-w64-dev wine wine64 nsis dpkg-dev xvfb xauth imagemagick) ;;
    esac
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The Windows libraries are built from Debian's own source packages (scripts/build-windows-deps.sh):
# apt needs source lines beside the machine's binary ones, from the same mirrors.
sources_added=0
if [ $windows = 1 ] && [ ! -f /etc/apt/sources.list.d/elocita-deb-src.sources ]; then
    main=/etc/apt/sources.list.d/debian.sources
    if [ -f $main ]; then
        sed -e 's/^Types: deb$/Types: deb-src/' $main | grep -v '^#' | $SUDO tee /etc/apt/sources.list.d/elocita-deb-src.sources >/dev/null
    else
        grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/elocita-deb-src.list >/dev/null
        $SUDO touch /etc/apt/sources.list.d/elocita-deb-src.sources
    fi
    sources_added=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    [ $sources_added = 0 ] || $SUDO apt-get update -qq
    exit 0
fi

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
