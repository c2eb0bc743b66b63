#!/usr/bin/env bash
# Installs Elocita for the current user from a source build, where Linux hosts look first:
#     ~/.vst3/Elocita.vst3   ~/.lv2/Elocita.lv2   ~/.local/bin/elocita   ~/.local/bin/elocita-standalone
#     scripts/install-user.sh              build (Release) and install
#     scripts/install-user.sh --uninstall  remove those four again
# Nothing outside those paths is touched; no root needed.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$HOME/.vst3/Elocita.vst3" "$HOME/.lv2/Elocita.lv2" "$HOME/.local/bin/elocita" "$HOME/.local/bin/elocita-standalone")

if [ "${1:-}" = "--uninstall" ]; then
    rm -rf "${targets[@]}"
    echo "removed ${targets[*]}"
    exit 0
fi

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target Elocita_VST3 Elocita_LV2 Elocita_Standalone elocita

# The install rules lay the files out; they are then moved to the per-user folders.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install build --prefix "$stage" > /dev/null

place() { # FROM TO: replaces TO as a whole
    mkdir -p "$(dirname "$2")"
    rm -rf "$2.new"
    cp -a "$1" "$2.new"
    rm -rf "$2"
    mv "$2.new" "$2"
    echo "installed $2"
}
place "$stage/lib/vst3/Elocita.vst3" "${targets[0]}"
place "$stage/lib/lv2/Elocita.lv2" "${targets[1]}"
place "$stage/bin/elocita" "${targets[2]}"
place "$stage/bin/elocita-standalone" "${targets[3]}"

case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "note: ~/.local/bin is not on your PATH" ;;
esac
