#!/usr/bin/env bash
# Installs the browser tests' npm packages (playwright-core, pinned by package-lock.json) into
# node_modules, again only when the lock file changes. Playwright drives Debian's Chromium and
# never downloads a browser of its own.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$repo_root"
stamp=node_modules/.lock-$(sha256sum package-lock.json | cut -c1-16)
[ -e "$stamp" ] && exit 0
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
touch "$stamp"
