#!/usr/bin/env bash
# Smart cards on Linux as a user meets them: a SoftHSM2 token registered in an NSS database with modutil
# (tests/scripts/make_token.sh), listed without a PIN and signed with through zelvarsign --store; every output is
# checked by its usual peer, and a tampered copy must be refused by the same peer.
# Usage: cli_tokens.sh FIXTURE_DIR ZELVARSIGN
set -uo pipefail
fixtures=${1:?usage: cli_tokens.sh FIXTURE_DIR ZELVARSIGN}
cli=${2:?usage: cli_tokens.sh FIXTURE_DIR ZELVARSIGN}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-tokens.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
bash "$here/make_token.sh" "$work/card" "$fixtures" || exit 1
export SOFTHSM2_CONF=$work/card/softhsm2.conf ZELVAR_NSSDB=sql:$work/card/nssdb
unset ZELVAR_PIN ZELVAR_PIN_FILE
cat "$fixtures/pki-intermediate.crt" "$fixtures/pki-root.crt" >"$work/cas.pem"

# Without a terminal (setsid) and without a PIN source nobody could type a PIN: listing must not need one.
run() { setsid -w "$cli" "$@" </dev/null >"$work/out.txt" 2>"$work/err.txt"; }

rsa="Store Signer (Zelvar Test Intermediate CA) - platnost do: 30.6.2040"
ec="Token EC Signer (Zelvar Test Intermediate CA) - platnost do: "
run certs --all || fail "certs --all: $(cat "$work/err.txt")"
[[ $(wc -l <"$work/out.txt") -eq 3 ]] || fail "certs --all lists $(wc -l <"$work/out.txt") lines, not 3: $(cat "$work/out.txt")"
head -n 1 "$work/out.txt" | grep -qxF "Store Keyspec (Zelvar Test Intermediate CA) - platnost do: 1.1.2040" ||
  fail "the database's own certificate is not first, or carries a token name"
grep -qxF "$rsa	(token: Zelvar Card)" "$work/out.txt" || fail "no '$rsa' with its token name"
grep -qF "$ec" "$work/out.txt" || fail "no EC certificate of the token"
grep -q "Intermediate CA (" "$work/out.txt" && fail "the CA certificate without a key is listed"
cp "$work/out.txt" "$work/first.txt"
run certs --all && cmp -s "$work/out.txt" "$work/first.txt" || fail "a second listing has another order"
run certs && [[ $(wc -l <"$work/out.txt") -eq 3 ]] || fail "certs (valid only) does not list the three"

run cert-info --store "$rsa" || fail "cert-info --store: $(cat "$work/err.txt")"
grep -qxF "Subjekt: Store Signer" "$work/out.txt" || fail "cert-info --store: $(cat "$work/out.txt")"

# The signing roads with the token's RSA key; the PIN from a file, from ZELVAR_PIN.
cp "$fixtures/signing-doc.bin" "$work/doc.bin"
run sign-detached "$work/doc.bin" --store "$rsa" --pin-file "$work/card/pin.txt" ||
  fail "sign-detached: $(cat "$work/err.txt")"
openssl cms -verify -binary -inform DER -in "$work/doc.bin.p7s" -content "$work/doc.bin" -CAfile "$work/cas.pem" \
  -purpose any -out /dev/null 2>/dev/null || fail "openssl refused the token's detached signature"
printf 'x' >>"$work/doc.bin"
openssl cms -verify -binary -inform DER -in "$work/doc.bin.p7s" -content "$work/doc.bin" -CAfile "$work/cas.pem" \
  -purpose any -out /dev/null 2>/dev/null && fail "openssl accepted the signature of a changed document"

cp -r "$here/../../examples/uozi" "$work/uozi"
ZELVAR_PIN=1234 run sign-uozi "$work/uozi/delivery.dat" --store "$rsa" || fail "sign-uozi: $(cat "$work/err.txt")"
openssl cms -verify -binary -inform DER -in "$work/uozi/delivery.txt.p7s" -content "$work/uozi/delivery.txt" \
  -CAfile "$work/cas.pem" -purpose any -out /dev/null 2>/dev/null || fail "openssl refused the UOZI signature"

cp "$fixtures/pdf/plain.pdf" "$work/doc.pdf"
ZELVAR_PIN=1234 run sign-pdf "$work/doc.pdf" --out "$work/signed.pdf" --invisible --store "$rsa" ||
  fail "sign-pdf: $(cat "$work/err.txt")"
mkdir "$work/trust" && certutil -N -d "sql:$work/trust" --empty-password &&
  certutil -A -d "sql:$work/trust" -n root -t "CT,C,C" -i "$fixtures/pki-root.crt" &&
  certutil -A -d "sql:$work/trust" -n intermediate -t ",," -i "$fixtures/pki-intermediate.crt"
pdfsig -nssdir "sql:$work/trust" "$work/signed.pdf" 2>&1 | grep -q "Signature is Valid." ||
  fail "pdfsig: $(pdfsig -nssdir "sql:$work/trust" "$work/signed.pdf" 2>&1 | tr '\n' ' ')"
python3 - "$work/signed.pdf" "$work/tampered.pdf" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"/Type /Page") if b"/Type /Page" in data else 200
data[at + 1] ^= 0x01  # inside the first signed range
open(sys.argv[2], "wb").write(data)
PY
pdfsig -nssdir "sql:$work/trust" "$work/tampered.pdf" 2>&1 | grep -q "Signature is Valid." &&
  fail "pdfsig accepted a changed PDF"

printf '<?xml version="1.0"?>\n<doc>text</doc>\n' >"$work/doc.xml"
ZELVAR_PIN=1234 run sign-xml "$work/doc.xml" --out "$work/signed.xml" --store "$rsa" ||
  fail "sign-xml: $(cat "$work/err.txt")"
xmlsec1 --verify --trusted-pem "$work/cas.pem" "$work/signed.xml" >/dev/null 2>&1 ||
  fail "xmlsec1 refused the token's XML signature"
sed 's|<doc>text|<doc>texT|' "$work/signed.xml" >"$work/tampered.xml"
xmlsec1 --verify --trusted-pem "$work/cas.pem" "$work/tampered.xml" >/dev/null 2>&1 &&
  fail "xmlsec1 accepted a changed XML document"

# ECDSA on the token, through the CMS signer's EC road: a detached signature and a PDF signature.
ectext=$(grep -F "$ec" "$work/first.txt" | cut -f1)
cp "$fixtures/signing-doc.bin" "$work/ec.bin"
ZELVAR_PIN=1234 run sign-detached "$work/ec.bin" --store "$ectext" || fail "EC sign-detached: $(cat "$work/err.txt")"
openssl cms -verify -binary -inform DER -in "$work/ec.bin.p7s" -content "$work/ec.bin" -CAfile "$work/cas.pem" \
  -purpose any -out /dev/null 2>/dev/null || fail "openssl refused the token's ECDSA signature"
openssl cms -cmsout -print -inform DER -in "$work/ec.bin.p7s" | grep -q "ecdsa-with-SHA256" ||
  fail "the token's EC signature is not ecdsa-with-SHA256"
printf 'x' >>"$work/ec.bin"
openssl cms -verify -binary -inform DER -in "$work/ec.bin.p7s" -content "$work/ec.bin" -CAfile "$work/cas.pem" \
  -purpose any -out /dev/null 2>/dev/null && fail "openssl accepted the ECDSA signature of a changed document"
ZELVAR_PIN=1234 run sign-pdf "$work/doc.pdf" --out "$work/ec.pdf" --invisible --store "$ectext" ||
  fail "EC sign-pdf: $(cat "$work/err.txt")"
pdfsig -nssdir "sql:$work/trust" "$work/ec.pdf" 2>&1 | grep -q "Signature is Valid." || fail "pdfsig refused the EC PDF"

# A wrong PIN is said in plain words, signs nothing, and exits 1; no PIN at all (no terminal) likewise.
cp "$fixtures/signing-doc.bin" "$work/pin.bin"
ZELVAR_PIN=0000 run sign-detached "$work/pin.bin" --store "$rsa"
rc=$?
((rc == 1)) && grep -qF 'Wrong PIN for token "Zelvar Card"' "$work/err.txt" ||
  fail "wrong PIN: exit $rc, $(cat "$work/err.txt")"
run sign-detached "$work/pin.bin" --store "$rsa"
rc=$?
((rc == 1)) && grep -qF 'No PIN for token "Zelvar Card"' "$work/err.txt" || fail "no PIN: exit $rc, $(cat "$work/err.txt")"
run sign-detached "$work/pin.bin" --store "$rsa" --pin-file "$work/missing.txt"
(($? == 2)) && grep -qF "cannot read the PIN file" "$work/err.txt" || fail "missing PIN file: $(cat "$work/err.txt")"
[[ ! -e "$work/pin.bin.p7s" ]] || fail "a refused PIN left a signature"
# The PIN never appears in what zelvarsign says.
grep -q 1234 "$work/err.txt" "$work/out.txt" && fail "the PIN was printed"

# The card is pulled out after the listing: the certificate is gone, signing reports 11005 and writes nothing.
softhsm2-util --delete-token --token "Zelvar Card" >/dev/null 2>&1 || fail "could not remove the token"
ZELVAR_PIN=1234 run sign-detached "$work/pin.bin" --store "$rsa"
rc=$?
((rc == 1)) && grep -q "^11005:" "$work/err.txt" || fail "removed token: exit $rc, $(cat "$work/err.txt")"
[[ ! -e "$work/pin.bin.p7s" ]] || fail "signing with a removed token left a signature"
run certs --all && [[ $(wc -l <"$work/out.txt") -eq 1 ]] || fail "after removal: $(cat "$work/out.txt" "$work/err.txt")"

exit $failed
