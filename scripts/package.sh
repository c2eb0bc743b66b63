#!/usr/bin/env bash
# Builds the Debian package (build/elocita_VERSION_ARCH.deb) with CPack and checks it with lintian.
# Install it with: sudo apt install ./build/elocita_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --ci
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target Elocita_VST3 Elocita_LV2 Elocita_Standalone elocita elocita_docs
rm -f build/elocita_*.deb
(cd build && cpack -G DEB > cpack.log) || { cat build/cpack.log >&2; exit 1; }
deb=$(ls build/elocita_*.deb)

# Errors fail the build; warnings and notes are shown.
lintian --fail-on error "$deb"
echo "package: $deb"
