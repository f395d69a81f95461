#!/usr/bin/env bash
# Checks a built plug-in module: it exports exactly the VST 3 entry functions and, on Windows,
# imports nothing but DLLs that every Windows installation has.
#
#   check-module-exports.sh MODULE
set -euo pipefail
module=$1

expect_exports() {
    local expected=$1 actual=$2
    if [ "$actual" != "$expected" ]; then
        echo "exports of $module:" $actual "(expected:" $expected ")" >&2
        exit 1
    fi
}

case "$module" in
*.so)
    actual=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort | tr '\n' ' ')
    expect_exports "GetPluginFactory ModuleEntry ModuleExit " "$actual"
    ;;
*)
    dump=$(x86_64-w64-mingw32-objdump -p "$module")
    actual=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' |
        sort | tr '\n' ' ')
    expect_exports "ExitDll GetPluginFactory InitDll " "$actual"
    system_dlls='^(KERNEL32|USER32|GDI32|ADVAPI32|SHELL32|OLE32|OLEAUT32|msvcrt|COMDLG32|WINSPOOL|UUID|SHLWAPI|VERSION|WINMM|WINHTTP|ComCtl32)\.dll$'
    imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump")
    if grep -v -i -E "$system_dlls" <<<"$imports" | grep -q .; then
        echo "$module imports DLLs that are not part of Windows:" $(grep -v -i -E "$system_dlls" <<<"$imports") >&2
        exit 1
    fi
    ;;
esac
echo "$module: exports $actual"
