#!/usr/bin/env bash
# Writes the certificates of the loopback TLS tests into DIR: a test authority with a server
# certificate for 127.0.0.1 and one for another name, and an unrelated authority with its own
# certificate for 127.0.0.1.
#
#   make-test-certificates.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
}

authority() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 2 -subj "/CN=KorvaneQV test $1" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# server NAME AUTHORITY SUBJECT-ALT-NAMES: NAME.pem holds the certificate, then the authority's.
server() {
    key "$1"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
        -extfile "$1.ext" -out "$1.crt" 2>/dev/null
    cat "$1.crt" "$2.pem" >"$1.pem"
}

authority test-ca
authority other-ca
server loopback test-ca "IP:127.0.0.1,DNS:localhost"
server elsewhere test-ca "DNS:elsewhere.invalid"
server stranger other-ca "IP:127.0.0.1,DNS:localhost"
