#!/usr/bin/env bash
# Builds the audio readers' libFuzzer targets with clang (AddressSanitizer and UBSan), replays the
# committed fixtures through each, then fuzzes each format briefly. A crash fails the step and
# leaves its input in build/fuzz/artifacts, to be committed under tests/audio/fixtures/regressions.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
seconds_per_format=${KQV_FUZZ_SECONDS:-20}
build="$repo_root/build/fuzz"
fixtures="$repo_root/tests/audio/fixtures"

cmake -S "$repo_root/tests/audio/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
declare -A patterns=([wav]='*.wav' [aiff]='*.aif*' [flac]='*.flac')
for format in wav aiff flac; do
    corpus=$(mktemp -d)
    find "$fixtures" -type f -name "${patterns[$format]}" -exec cp {} "$corpus" \;
    if [ -d "$fixtures/regressions" ]; then
        find "$fixtures/regressions" -type f -exec cp {} "$corpus" \;
    fi
    echo "fuzzing the $format reader for ${seconds_per_format}s"
    "$build/fuzz_$format" -max_total_time="$seconds_per_format" -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=0 -artifact_prefix="$build/artifacts/$format-" "$corpus" 2>"$build/$format.log" ||
        { tail -n 60 "$build/$format.log"; rm -rf "$corpus"; exit 1; }
    grep -E '^(#[0-9]+.*DONE|Done)' "$build/$format.log" | tail -n 1 || true
    rm -rf "$corpus"
done
echo "fuzz: no crash"
