#!/usr/bin/env bash
# Installs every system package listed in scripts/packages/*.txt (only the missing ones, so a
# second run is quick), then runs each setup step in scripts/setup.d in name order.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mapfile -t packages < <(sed 's/#.*//' "$repo_root"/scripts/packages/*.txt | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for step in "$repo_root"/scripts/setup.d/*.sh; do
    [ -e "$step" ] || continue
    bash "$step"
done
