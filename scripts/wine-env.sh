# Wine settings for running the Windows build here (sourced): a private prefix inside the build
# folder, no debug chatter, and no prompts for Mono or Gecko, which nothing here needs.
export WINEPREFIX=$repo_root/build/windows/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

start_wine() {
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
}
