#!/usr/bin/env bash
# Fetches the VST 3 SDK as Debian's upstream tarballs of the source package vst3sdk (suite trixie),
# checks them against pinned SHA-256 values and unpacks them into .deps/vst3sdk (git-ignored).
# Quick when the SDK is already unpacked. CMake finds it there unless KQV_VST3_SDK_DIR names
# another SDK.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

upstream_version="3.7.10.14+~4.13.3"
sdk_root="$repo_root/.deps/vst3sdk"
downloads="$repo_root/.deps/downloads/vst3sdk"
# The SDK builds for Windows with MinGW-w64 once this small patch is applied at unpack time.
mingw_patch="$repo_root/scripts/patches/vst3sdk-mingw.patch"
stamp="$sdk_root/.unpacked-$upstream_version-$(sha256sum "$mingw_patch" | cut -c1-16)"

# Component (empty for the main tarball), its folder under the SDK root, and its SHA-256.
tarballs=(
    "|.|0c9fa7b578f8549d6ce6efeb427e9c7df8ca0e018bea13a523b78bb167663b81"
    "base|base|b9eb5c1e57ca2ef6b2560dd0e13822dd5a51e437b8f5a6c421b099d621d2bffb"
    "cmake|cmake|f4699e910a67e585d7d177b2a48f6aa43706b3f073c8e454615f094484374349"
    "pluginterfaces|pluginterfaces|fd426c6b26ef93fdfdc8aef7e9b836c1bf43f25b8a1ef4c0642a41fb9250ab8a"
    "public-sdk|public.sdk|ca1f70406b36f0763c799085c67deed5befc69514cc2b9cacb804512e95db335"
)

[ -e "$stamp" ] && exit 0

tarball_name() {
    local component=$1
    echo "vst3sdk_${upstream_version}.orig${component:+-$component}.tar.gz"
}

all_verified() {
    local entry component folder sha256
    for entry in "${tarballs[@]}"; do
        IFS='|' read -r component folder sha256 <<<"$entry"
        sha256_matches "$downloads/$(tarball_name "$component")" "$sha256" || return 1
    done
}

if ! all_verified; then
    echo "== Fetching the VST 3 SDK $upstream_version"
    bash "$repo_root/scripts/fetch-debian-source.sh" trixie vst3sdk "$upstream_version" "$downloads"
fi
for entry in "${tarballs[@]}"; do
    IFS='|' read -r component folder sha256 <<<"$entry"
    file="$downloads/$(tarball_name "$component")"
    if ! sha256_matches "$file" "$sha256"; then
        echo "VST 3 SDK: $(basename "$file") is missing or does not match its pinned SHA-256" >&2
        exit 1
    fi
done

rm -rf "$sdk_root"
mkdir -p "$sdk_root"
for entry in "${tarballs[@]}"; do
    IFS='|' read -r component folder sha256 <<<"$entry"
    mkdir -p "$sdk_root/$folder"
    tar -xzf "$downloads/$(tarball_name "$component")" -C "$sdk_root/$folder" --strip-components=1 \
        --no-same-owner
done
patch -d "$sdk_root" -p1 -s <"$mingw_patch"
touch "$stamp"
echo "VST 3 SDK $upstream_version unpacked into $sdk_root"
