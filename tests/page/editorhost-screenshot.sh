#!/usr/bin/env bash
# The built bundle's editor in the VST 3 SDK's editorhost, with the real page in the project's
# WebKitGTK helper: waits until the page has drawn its controls and meters, then writes a
# screenshot of the editor window (the CI artifact) and checks that the page is on it.
#   editorhost-screenshot.sh EDITORHOST BUNDLE OUTPUT.png
# Run under an X server (CTest starts Xvfb for it).
set -euo pipefail
editorhost=$1
bundle=$2
output=$3

documents=$(mktemp -d)
trap 'kill "$host" 2>/dev/null || true; wait "$host" 2>/dev/null || true; rm -rf "$documents"' EXIT
# A documents folder of its own, with the update check off: the editor never asks the service.
mkdir -p "$documents/KorvaneQV"
printf 'check=0\nskip=\nremind-until=0\n' > "$documents/KorvaneQV/update-settings.txt"
XDG_DOCUMENTS_DIR=$documents ASAN_OPTIONS=detect_leaks=0 "$editorhost" "$bundle" &
host=$!

window=
for _ in $(seq 100); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"Editor"/ { print $1; exit }')
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "editorhost shows no editor window" >&2; exit 1; }

# The page has drawn when the editor holds many colours (a blank or unloaded view holds one or
# two); give WebKit a few seconds to start and the meters their first answers.
for _ in $(seq 60); do
    sleep 0.5
    import -window "$window" "$output" 2>/dev/null || continue
    colours=$(convert "$output" -format %k info:)
    [ "$colours" -gt 200 ] && { echo "editor screenshot: $output ($colours colours)"; exit 0; }
done
echo "the editor's page did not appear (last screenshot: $output)" >&2
exit 1
