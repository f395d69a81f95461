#!/usr/bin/env bash
# Installs what the project needs and builds the plug-in: the bundle build/KorvaneQV.vst3 with
# its Linux module (Contents/x86_64-linux) and its Windows module (Contents/x86_64-win).
set -euo pipefail
source "$(dirname "$0")/scripts/lib.sh"
bash "$repo_root/scripts/install-deps.sh"
cmake --preset release -S "$repo_root"
cmake --build --preset release

# The Windows module's build runs the SDK's module-info tool under wine.
source "$repo_root/scripts/wine-env.sh"
start_wine
cmake --preset windows -S "$repo_root"
cmake --build --preset windows --target KorvaneQV

# Each build makes a bundle of its own; the product is one bundle holding both modules.
bundle=$repo_root/build/KorvaneQV.vst3
rm -rf "$bundle"
cp -a "$repo_root/build/release/VST3/Release/KorvaneQV.vst3" "$bundle"
cp -a "$repo_root/build/windows/VST3/Release/KorvaneQV.vst3/Contents/x86_64-win" "$bundle/Contents/"
echo "Built $bundle"
