#!/usr/bin/env bash
# Runs a command on a virtual X display of its own. Tests run in parallel: each starts its search
# for a free display number at a random place, so that two xvfb-run -a do not pick the same one.
set -euo pipefail
exec xvfb-run -a -n $((100 + RANDOM % 20000)) -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
