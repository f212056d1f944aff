#!/usr/bin/env bash
# A smart card as a Linux user has it, made for one test run: a SoftHSM2 token in WORKDIR (SoftHSM reads its
# configuration from SOFTHSM2_CONF=WORKDIR/softhsm2.conf), registered with modutil in an NSS database WORKDIR/nssdb,
# the keys imported onto the token with pk12util -h, as the README tells users to do with a card's module.
#
#   WORKDIR/nssdb            database's own token: store-b (Store Keyspec) with its key
#   token "Zelvar Card"      PIN in WORKDIR/pin.txt (1234): store-a (Store Signer, RSA, with the intermediate CA
#                            that pk12util brings along), token-ec (Token EC Signer, ECDSA P-256) with its key
#   token "Zelvar Empty"     initialised, no objects (listed as nothing)
#   WORKDIR/token-ec.pem/.pub/.der   the EC certificate and public key
#
# Usage: make_token.sh WORKDIR FIXTURE_DIR   (the fixtures of tests/fixtures/gen/50-nssdb.sh)
set -euo pipefail
work=${1:?usage: make_token.sh WORKDIR FIXTURE_DIR}
fixtures=$(cd "${2:?usage: make_token.sh WORKDIR FIXTURE_DIR}" && pwd)
module=/usr/lib/softhsm/libsofthsm2.so
[[ -e "$module" ]] || module=$(dpkg -L softhsm2 2>/dev/null | grep -m1 '/libsofthsm2\.so$' || true)
[[ -n "$module" && -e "$module" ]] || { echo "make_token.sh: libsofthsm2.so not found (apt-get install softhsm2)" >&2; exit 1; }
mkdir -p "$work/tokens" "$work/nssdb"
work=$(cd "$work" && pwd)
cat >"$work/softhsm2.conf" <<CONF
directories.tokendir = $work/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
export SOFTHSM2_CONF=$work/softhsm2.conf
q() { "$@" >/dev/null 2>&1 || { echo "make_token.sh: failed: $*" >&2; exit 1; }; }
printf '1234' >"$work/pin.txt"
q softhsm2-util --init-token --free --label "Zelvar Card" --pin 1234 --so-pin 87654321
q softhsm2-util --init-token --free --label "Zelvar Empty" --pin 1111 --so-pin 87654321

db="sql:$work/nssdb"
q certutil -N -d "$db" --empty-password
q modutil -dbdir "$db" -add "Zelvar SoftHSM" -libfile "$module" -force
pass="$work/pfx-pass.txt"
cp "$fixtures/store-pass.txt" "$pass"
q pk12util -i "$fixtures/store-b.pfx" -d "$db" -w "$pass" -K ""
q pk12util -i "$fixtures/store-a.pfx" -d "$db" -h "Zelvar Card" -w "$pass" -k "$work/pin.txt"

# An ECDSA P-256 signer issued by the same intermediate CA.
cd "$work"
q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out token-ec.key
q openssl req -new -key token-ec.key -subj "/C=CZ/O=Zelvar Test/CN=Token EC Signer" -out token-ec.csr
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' >token-ec.ext
q openssl x509 -req -in token-ec.csr -CA "$fixtures/pki-intermediate.crt" -CAkey "$fixtures/pki-intermediate.key" \
  -set_serial 0x7001 -days 3650 -sha256 -extfile token-ec.ext -out token-ec.pem
q openssl x509 -in token-ec.pem -outform DER -out token-ec.der
q openssl pkey -in token-ec.key -pubout -out token-ec.pub
q openssl pkcs12 -export -in token-ec.pem -inkey token-ec.key -name "token-ec" -out token-ec.pfx -passout "file:$pass"
q pk12util -i token-ec.pfx -d "$db" -h "Zelvar Card" -w "$pass" -k "$work/pin.txt"
rm -f token-ec.key token-ec.csr token-ec.pfx
