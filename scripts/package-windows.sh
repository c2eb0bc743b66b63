#!/usr/bin/env bash
# Makes the Windows installer, build-windows/Elocita-<version>-setup.exe, from the files
# scripts/build-windows.sh built (packaging/windows/elocita.nsi, Debian's makensis).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows
version=$(head -n 1 VERSION)
artefacts=$build/Elocita_artefacts/Release
files=$build/installer-files
rm -rf "$files"
mkdir -p "$files/Elocita.vst3/Contents/x86_64-win"
# Installed binaries carry no symbols, as on Linux.
strip_to() { x86_64-w64-mingw32-strip --strip-unneeded -o "$2" "$1"; }
strip_to "$artefacts/VST3/Elocita.vst3/Contents/x86_64-win/Elocita.vst3" "$files/Elocita.vst3/Contents/x86_64-win/Elocita.vst3"
strip_to "$artefacts/Standalone/Elocita.exe" "$files/Elocita Standalone.exe"
strip_to "$build/elocita.exe" "$files/elocita.exe"
cp README.md Resources/voice.wav "$files/"
cp LICENSE "$files/LICENSE.txt"
out="$build/Elocita-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DFILES="$(realpath "$files" | sed "s|/|\\\\|g")" -DOUTFILE="$(realpath -m "$out")" packaging/windows/elocita.nsi
echo "$out"
