#!/usr/bin/env bash
# Builds and runs every test: Release, then AddressSanitizer with UndefinedBehaviorSanitizer,
# then each further step in scripts/test.d in name order.
set -euo pipefail
source "$(dirname "$0")/scripts/lib.sh"
bash "$repo_root/scripts/install-deps.sh"

run_preset release
run_preset asan

for step in "$repo_root"/scripts/test.d/*.sh; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step")"
    bash "$step"
done
