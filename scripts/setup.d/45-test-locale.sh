#!/usr/bin/env bash
# A comma-decimal locale for the tests that check text files are written and read the same
# whatever locale the host has set.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && exit 0
as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
