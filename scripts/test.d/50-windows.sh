#!/usr/bin/env bash
# Builds the 64-bit Windows module and tests with MinGW-w64 and runs the tests under wine.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$repo_root/scripts/wine-env.sh"
start_wine
run_preset windows
