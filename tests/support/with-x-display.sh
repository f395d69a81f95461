#!/usr/bin/env bash
# Runs a command on a virtual X display of its own. Tests run in parallel: each starts its search
# for a free display number at a random place, so that two xvfb-run -a do not pick the same one.
# The server does not reset when its last client leaves: it would refuse a connection made meanwhile,
# and a test opens and closes connections between its cases.
set -euo pipefail
exec xvfb-run -a -n $((100 + RANDOM % 20000)) -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
