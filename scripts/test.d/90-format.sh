#!/usr/bin/env bash
# Every C++ file of the project must already be formatted with the committed .clang-format.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$repo_root"
git ls-files -z -- '*.h' '*.cpp' | xargs -0 -r clang-format --dry-run -Werror
echo "clang-format: clean"
