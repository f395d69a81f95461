#!/usr/bin/env bash
# Installs what the project needs and builds the plug-in (Release, into build/release).
set -euo pipefail
source "$(dirname "$0")/scripts/lib.sh"
bash "$repo_root/scripts/install-deps.sh"
cmake --preset release -S "$repo_root"
cmake --build --preset release
