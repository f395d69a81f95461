#!/usr/bin/env bash
# Builds the 64-bit Windows module and tests with MinGW-w64 and runs the tests under wine. Wine
# needs an X display for the web view's windows: without one, the step runs itself under Xvfb.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a bash "$0" "$@"
fi
source "$(dirname "$0")/../lib.sh"
source "$repo_root/scripts/wine-env.sh"
start_wine
run_preset windows
