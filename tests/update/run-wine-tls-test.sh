#!/usr/bin/env bash
# Runs the Windows build's TLS request test under wine: makes the test certificates, starts one
# openssl server on 127.0.0.1 per certificate (trusted, from another authority, for another name)
# and runs the test program with their ports.
#
#   run-wine-tls-test.sh TEST.exe
set -euo pipefail
test_program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
servers=()
cleanup() {
    for pid in "${servers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

bash "$here/make-test-certificates.sh" "$work/tls"
mkdir -p "$work/www/api"
printf 'HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{"version":"2.0"}' >"$work/www/api/version?product=korvaneqv"

# start_server NAME: serves the response files with NAME's certificate, its port in NAME.port.
start_server() {
    local name=$1 log="$work/$1.log"
    (cd "$work/www" && exec openssl s_server -HTTP -accept 127.0.0.1:0 -cert "$work/tls/$name.pem" \
        -key "$work/tls/$name.key" >"$log" 2>&1) &
    servers+=($!)
    for _ in $(seq 200); do
        if sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log" 2>/dev/null | grep -q .; then
            sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log" >"$work/$name.port"
            return
        fi
        sleep 0.05
    done
    echo "openssl s_server did not start:" "$(cat "$log")" >&2
    exit 1
}

for name in loopback stranger elsewhere; do
    start_server "$name"
done
authority="Z:$(sed 's|/|\\|g' <<<"$work/tls/test-ca.pem")"
KQV_TLS_AUTHORITY=$authority KQV_TLS_TRUSTED_PORT=$(cat "$work/loopback.port") \
    KQV_TLS_STRANGER_PORT=$(cat "$work/stranger.port") \
    KQV_TLS_ELSEWHERE_PORT=$(cat "$work/elsewhere.port") wine "$test_program"
