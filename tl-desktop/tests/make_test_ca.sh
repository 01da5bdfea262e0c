#!/usr/bin/env bash
# Makes throw-away certificates for tests in DIR:
#   ca.pem/ca.key            a private certificate authority
#   leaf.pem/leaf.key        issued by it for localhost and 127.0.0.1
#   wrong-name.pem/.key      issued by it for other.invalid only
#   other-ca.pem             a second, unrelated authority
#   other-leaf.pem/.key      issued by the second authority for localhost and 127.0.0.1
#   self.pem/self.key        self-signed for localhost and 127.0.0.1
set -euo pipefail
dir=${1:?usage: make_test_ca.sh DIR}
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
authority() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
issue() {  # name authority subject-alt-names
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=test server"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" \
    -days 2 -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
authority ca "Tessaline test authority"
authority other-ca "Unrelated test authority"
issue leaf ca "DNS:localhost,IP:127.0.0.1"
issue wrong-name ca "DNS:other.invalid"
issue other-leaf other-ca "DNS:localhost,IP:127.0.0.1"
key self.key
openssl req -x509 -new -key self.key -out self.pem -days 2 -subj "/CN=localhost" \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1
