# Helpers shared by the project's scripts (sourced, not run).
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# True when the file exists and has the pinned SHA-256.
sha256_matches() {
    local file=$1 sha256=$2
    [ -f "$file" ] && echo "$sha256  $file" | sha256sum --check --status
}

# Configures, builds and tests one CMake preset; extra arguments go to ctest.
run_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" -S "$repo_root" >/dev/null
    cmake --build --preset "$preset"
    (cd "$repo_root" && ctest --preset "$preset" "$@")
}
