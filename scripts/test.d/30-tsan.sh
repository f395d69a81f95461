#!/usr/bin/env bash
# Tests that use threads, built and run again under ThreadSanitizer.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
run_preset tsan
