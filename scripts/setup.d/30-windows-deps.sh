#!/usr/bin/env bash
# Cross-builds, once, the static Windows libraries that the Windows module and the Windows tests
# link: FFTW (single precision, SSE2/AVX) and libFLAC (no Ogg) from Debian's own source packages
# of the versions the Linux build uses, and GoogleTest from the source Debian installs. The result
# is cached in .deps/win64 and rebuilt only when this script's recipe changes.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

readonly fftw_version=3.3.10
readonly fftw_tarball=fftw3_3.3.10.orig.tar.gz
readonly fftw_sha256=56c932549852cddcfafdab3820b0200c7742675be92179e59e6215b340e26467
readonly flac_version=1.4.2+ds
readonly flac_tarball=flac_1.4.2+ds.orig.tar.xz
readonly flac_sha256=47274ac8fcb1f0e6caa91d29f943925d7a40c0a3f6357c3275773bdb1ee46638
readonly triple=x86_64-w64-mingw32

prefix=$repo_root/.deps/win64
work=$repo_root/.deps/win64-build
toolchain=$repo_root/cmake/mingw-w64-x86_64.cmake
stamp=$prefix/.recipe-$(sha256sum "$0" | cut -c1-16)
[ -e "$stamp" ] && exit 0

rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work/src"
jobs=$(nproc)

# Fetches a source package, checks its upstream tarball and unpacks it with Debian's patches.
unpack_debian_source() {
    local package=$1 version=$2 tarball=$3 sha256=$4 dir=$5
    bash "$repo_root/scripts/fetch-debian-source.sh" bookworm "$package" "$version" "$work/src"
    if ! sha256_matches "$work/src/$tarball" "$sha256"; then
        echo "$tarball is missing or does not match its pinned SHA-256" >&2
        return 1
    fi
    mkdir -p "$dir"
    tar -xf "$work/src/$tarball" -C "$dir" --strip-components=1
    local debian_tarball
    debian_tarball=$(ls "$work/src/${package}_${version}"-*.debian.tar.* 2>/dev/null | head -n 1)
    [ -n "$debian_tarball" ] || return 0
    tar -xf "$debian_tarball" -C "$dir"
    [ -f "$dir/debian/patches/series" ] || return 0
    sed 's/#.*//' "$dir/debian/patches/series" | while read -r patch_name; do
        [ -n "$patch_name" ] && patch -d "$dir" -p1 -s <"$dir/debian/patches/$patch_name"
    done
}

build_fftw() {
    local dir=$work/fftw
    unpack_debian_source fftw3 "$fftw_version" "$fftw_tarball" "$fftw_sha256" "$dir"
    (cd "$dir" && ./configure -q --host=$triple --prefix="$prefix" \
        CC=$triple-gcc-posix --enable-float --enable-sse2 --enable-avx --with-our-malloc \
        --enable-static --disable-shared --disable-fortran --disable-doc >/dev/null &&
        make -s -j"$jobs" >/dev/null && make -s install >/dev/null)
}

cmake_cross_build() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        "$@" >/dev/null
    cmake --build "$build" -j "$jobs" >/dev/null
    cmake --install "$build" >/dev/null
}

build_flac() {
    local dir=$work/flac
    unpack_debian_source flac "$flac_version" "$flac_tarball" "$flac_sha256" "$dir"
    cmake_cross_build "$dir" "$work/flac-build" -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF \
        -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
        -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULES=ON
}

build_googletest() {
    cmake_cross_build /usr/src/googletest "$work/googletest-build" -DINSTALL_GTEST=ON
}

echo "Cross-building the Windows libraries into $prefix"
build_fftw
build_flac
build_googletest
rm -rf "$work"
touch "$stamp"
