#!/usr/bin/env bash
# Builds the C libraries Elocita links, as static libraries for 64-bit Windows, into a prefix:
#     scripts/build-windows-deps.sh [prefix]        (default: build-windows/deps)
# libpng, libjpeg-turbo, FLAC, Ogg, Vorbis, mpg123 and libebur128 come from Debian's own source
# packages (apt-get source, from the deb-src lines scripts/setup.sh --windows adds); zlib is
# Debian's MinGW package; CLI11 and nlohmann-json are Debian's headers. Done once: a prefix that
# holds a finished build is left alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(realpath -m "${1:-$root/build-windows/deps}")"
jobs="${ELOCITA_JOBS:-$(nproc)}"

if [ -f "$prefix/.complete" ]; then
    exit 0
fi
rm -rf "$prefix"
work="$prefix.work"
rm -rf "$work"
mkdir -p "$work" "$prefix/lib/pkgconfig" "$prefix/include"
cd "$work"
# A failed build leaves none of the others running.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

mingw=x86_64-w64-mingw32
toolchain="$root/cmake/windows/Toolchain.cmake"
packages=(libpng1.6 libjpeg-turbo flac libogg libvorbis mpg123 libebur128 benchmark)
apt-get source -qq --download-only "${packages[@]}" >/dev/null
for dsc in *.dsc; do
    dpkg-source --no-check -x "$dsc" >/dev/null
done

# zlib: Debian's MinGW archive, named so that nothing picks its import library.
cat >"$prefix/lib/pkgconfig/zlib.pc" <<PC
Name: zlib
Description: zlib (Debian's libz-mingw-w64-dev)
Version: 1.2.13
Libs: /usr/$mingw/lib/libz.a
Cflags: -I/usr/$mingw/include
PC

cmake_build() {
    local source=$1
    shift
    source=${source%/}
    cmake -S "$source" -B "$source/build-win" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DELOCITA_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >"$source.log" 2>&1 ||
        { cat "$source.log"; return 1; }
    cmake --build "$source/build-win" --parallel "$jobs" >>"$source.log" 2>&1 || { tail -50 "$source.log"; return 1; }
    cmake --install "$source/build-win" >>"$source.log" 2>&1 || { tail -50 "$source.log"; return 1; }
}

# Every library's build in the background, in the order of what needs what.
cmake_build libogg-*/ -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF &
ogg=$!
cmake_build libpng1.6-*/ -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="/usr/$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$mingw/include" &
png=$!
cmake_build libjpeg-turbo-*/ -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF &
jpeg=$!
cmake_build libebur128-*/ -DENABLE_TESTS=OFF &
ebur=$!
# The tests' and the benchmarks' frameworks: Debian's GoogleTest sources, Google Benchmark's
# source package.
cp -r /usr/src/googletest googletest
cmake_build googletest/ -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF &
gtest=$!
cmake_build benchmark-*/ -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF -DGIT_VERSION=1.7.1 &
bench=$!
(
    cd mpg123-*/
    ./configure --host=$mingw --prefix="$prefix" --enable-static --disable-shared \
        --with-audio=dummy --disable-modules --disable-components --enable-libmpg123 \
        CC=$mingw-gcc-posix >../mpg123.log 2>&1 || { cat ../mpg123.log; exit 1; }
    make -j"$jobs" >>../mpg123.log 2>&1 && make install >>../mpg123.log 2>&1 || { tail -50 ../mpg123.log; exit 1; }
) &
mpg=$!
wait $ogg
cmake_build flac-*/ -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF &
flac=$!
cmake_build libvorbis-*/ &
vorbis=$!
for job in $png $jpeg $ebur $gtest $bench $mpg $flac $vorbis; do
    wait "$job"
done

# JUCE's JPEG loader includes the private header, as Debian's -dev package ships it.
cp libjpeg-turbo-*/jpegint.h "$prefix/include/"
# A static link: FLAC's headers must not declare dllimport, mpg123 uses the shell's path helpers.
sed -i 's/^Cflags:\(.*\)$/Cflags:\1 -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"
sed -i 's/^Libs:\(.*\)$/Libs:\1 -lshlwapi/' "$prefix/lib/pkgconfig/libmpg123.pc"

# Header-only libraries: Debian's headers and CMake package files.
cp -r /usr/include/CLI "$prefix/include/"
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$prefix/share/cmake/"

trap - EXIT
rm -rf "$work"
touch "$prefix/.complete"
