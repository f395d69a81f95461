#!/usr/bin/env bash
# Checks that a built Linux plug-in module needs nothing a user's system may lack: only the C and
# C++ runtimes (libc, libm, libgcc, libstdc++), the X11 client libraries (libX11 and its
# extensions, libxcb) for the editor, and libcurl 4, the update check's HTTPS client, whose
# soname every desktop system has kept for years; and nothing of GTK. Libraries such as FFTW and
# libFLAC are linked into it.
#
#   check-module-dependencies.sh [--sanitizers] MODULE
# --sanitizers also allows the sanitizer runtimes of an instrumented build.
set -euo pipefail
allowed='^(libc|libm|libdl|libpthread|librt|libgcc_s|libstdc\+\+|libX[A-Za-z0-9]*|libxcb(-[a-z0-9]+)*|ld-linux-x86-64)\.so(\.[0-9]+)*$|^libcurl\.so\.4$'
if [ "${1:-}" = --sanitizers ]; then
    allowed="$allowed|^lib(asan|ubsan|tsan)\.so(\.[0-9]+)*\$"
    shift
fi
module=$1

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
unexpected=$(grep -v -E "$allowed" <<<"$needed" || true)
if [ -n "$unexpected" ]; then
    echo "$module needs libraries a system may not have:" $unexpected >&2
    exit 1
fi

# What the loader would load for it: everything found, and no toolkit pulled in on the way.
resolved=$(ldd "$module")
if grep -q 'not found' <<<"$resolved"; then
    echo "$module: unresolved libraries:" >&2
    grep 'not found' <<<"$resolved" >&2
    exit 1
fi
if grep -q -i -E 'lib(gtk|gdk|glib|gobject|gio)-' <<<"$resolved"; then
    echo "$module loads GTK:" $(grep -i -E 'lib(gtk|gdk|glib|gobject|gio)-' <<<"$resolved") >&2
    exit 1
fi
echo "$module needs:" $needed
