#!/usr/bin/env bash
# zelvarsign verify on PDF and XML documents: our own signatures (as the demo makes them) verify VALID against the
# demo CA; tampered copies are INVALID with the reason; other tools' signatures (pdfsig, mutool, xmlsec1) get the
# verdict those tools give where they judge the same point, and every disagreement is explained where it is tested.
# Usage: verify_pdf_xml.sh SOURCE_DIR FIXTURE_DIR CLI...   (CLI may be "wine-run.sh zelvarsign.exe")
set -uo pipefail
src=${1:?usage: verify_pdf_xml.sh SOURCE_DIR FIXTURE_DIR CLI...}
fixtures=${2:?usage: verify_pdf_xml.sh SOURCE_DIR FIXTURE_DIR CLI...}
shift 2
cli=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
if [[ "${cli[0]}" == *wine-run.sh ]]; then p() { "${cli[0]}" winepath -w "$1" 2>/dev/null; }; else p() { printf '%s' "$1"; }; fi
# The native peers judge the same files where they run (not under Wine: they are Linux programs on Linux paths,
# which they are in both cases here).
peers=1

demo_ca=$(p "$src/examples/demo-ca.crt")
pki_root=$(p "$fixtures/pki-root.crt")
pfx=$(p "$src/examples/demo-signer.pfx")
pass=$(p "$src/examples/demo-password.txt")

# expect STATUS TEXT FILE [verify options...]: the exit status of verify and a text in its report.
expect() {
  local status=$1 text=$2 file=$3
  shift 3
  "${cli[@]}" verify "$(p "$file")" --offline "$@" >"$work/report.txt" 2>"$work/err.txt"
  local rc=$?
  ((rc == status)) ||
    fail "verify $(basename "$file") $*: exit status $rc, not $status: $(tr '\n' ' ' <"$work/report.txt") $(tr '\n' ' ' <"$work/err.txt")"
  [[ -z "$text" ]] || grep -qF -- "$text" "$work/report.txt" ||
    fail "verify $(basename "$file") $*: no '$text' in: $(tr '\n' ' ' <"$work/report.txt")"
}

# Flips one byte of a copy at OFFSET (xor 0x01).
flip() {  # flip IN OUT OFFSET
  /usr/bin/python3 - "$@" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[3])] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
}
# Replaces the hexadecimal digit at OFFSET of a copy by another one (the string stays a hexadecimal string).
flip_hex() {  # flip_hex IN OUT OFFSET
  /usr/bin/python3 - "$@" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
i = int(sys.argv[3])
data[i] = ord("1") if data[i] == ord("0") else ord("0")
open(sys.argv[2], "wb").write(data)
PY
}
# The offset of a hexadecimal digit inside the DER of the (first) signature's /Contents, near its end: the
# signature value of the SignerInfo, never the zero padding after it.
contents_offset() {  # contents_offset PDF
  /usr/bin/python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
m = re.search(rb"/Contents\s*<([0-9A-Fa-f]+)>", data)
hexs = m.group(1)
der = bytes.fromhex(hexs[:16].decode())
n = der[1]
length = n + 2 if n < 0x80 else int.from_bytes(der[2:2 + (n & 0x7F)], "big") + 2 + (n & 0x7F)
print(m.start(1) + 2 * (length - 40))
PY
}
# Appends an incremental update that changes the first page's /MediaBox (a change of what the page shows).
change_page() {  # change_page IN OUT
  /usr/bin/python3 - "$@" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
size = max(int(x) for x in re.findall(rb"/Size\s+(\d+)", data))
root = re.findall(rb"/Root\s+(\d+ \d+ R)", data)[-1]
# The page (the samples have one): the newest definition of an object whose dictionary says /Type /Page.
pages = [m for m in re.finditer(rb"(\d+) (\d+) obj(.*?)endobj", data, re.S) if re.search(rb"/Type\s*/Page\b(?!s)", m.group(3))]
m = pages[-1]
body = re.sub(rb"/MediaBox\s*\[[^\]]*\]", b"/MediaBox [0 0 300 300]", m.group(3))
if body == m.group(3):
    body = body.replace(b"<<", b"<< /MediaBox [0 0 300 300]", 1)
num = int(m.group(1))
out = bytearray(data)
if not out.endswith(b"\n"):
    out += b"\n"
off = len(out)
out += b"%d 0 obj%sendobj\n" % (num, body)
xref = len(out)
out += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (num, off)
out += b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, prev, xref)
open(sys.argv[2], "wb").write(out)
PY
}
# Appends an incremental update with a document security store whose /Certs holds CERT (DER): the long-term
# validation data a later update may add to any signed document.
add_dss() {  # add_dss IN OUT CERT.der
  /usr/bin/python3 - "$@" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
cert = open(sys.argv[3], "rb").read()
prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
size = max(int(x) for x in re.findall(rb"/Size\s+(\d+)", data))
rootnum = int(re.findall(rb"/Root\s+(\d+) \d+ R", data)[-1])
cats = [m for m in re.finditer(rb"(\d+) 0 obj\s*<<(.*?)>>\s*endobj", data, re.S) if int(m.group(1)) == rootnum]
catalog = cats[-1].group(2)
out = bytearray(data if data.endswith(b"\n") else data + b"\n")
offs = {}
offs[size] = len(out)
out += b"%d 0 obj\n<< /Length %d >>\nstream\n" % (size, len(cert)) + cert + b"\nendstream\nendobj\n"
offs[size + 1] = len(out)
out += b"%d 0 obj\n<< /Type /DSS /Certs [%d 0 R] >>\nendobj\n" % (size + 1, size)
offs[rootnum] = len(out)
out += b"%d 0 obj\n<<%s /DSS %d 0 R >>\nendobj\n" % (rootnum, catalog, size + 1)
xref = len(out)
out += b"xref\n0 1\n0000000000 65535 f \n"
for n in sorted(offs):
    out += b"%d 1\n%010d 00000 n \n" % (n, offs[n])
out += b"trailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size + 2, rootnum, prev, xref)
open(sys.argv[2], "wb").write(out)
PY
}
pdfsig_says() {  # pdfsig_says PDF TEXT: pdfsig's report on the file holds TEXT
  pdfsig -nssdir "sql:$nss" "$1" 2>&1 | grep -qF -- "$2"
}

# ---- PDF: our own signatures, as the demo makes them -----------------------------------------------------------
cp "$src/examples/sample.pdf" "$work/sample.pdf"
for kind in visible invisible certify; do
  "${cli[@]}" sign-pdf "$(p "$work/sample.pdf")" --out "$(p "$work/$kind.pdf")" "--$kind" --cert "$pfx" \
    --password-file "$pass" >/dev/null 2>&1 || fail "sign-pdf --$kind"
  expect 0 "VALID" "$work/$kind.pdf" --trust "$demo_ca"
done
# Without the demo CA as an anchor nothing chains to a trusted root: INDETERMINATE (not INVALID: nothing is bad).
expect 3 "INDETERMINATE" "$work/visible.pdf" --trust "$pki_root"
# Two approval signatures: the first one's revision is intact and the update after it only adds a signature.
"${cli[@]}" sign-pdf "$(p "$work/visible.pdf")" --out "$(p "$work/twice.pdf")" --invisible --cert "$pfx" \
  --password-file "$pass" >/dev/null 2>&1 || fail "sign-pdf a second time"
expect 0 "signature field" "$work/twice.pdf" --trust "$demo_ca"

# One byte of signed content (the binary comment of the header line: the file still parses).
flip "$work/visible.pdf" "$work/content-byte.pdf" 10
expect 1 "content digest differs" "$work/content-byte.pdf" --trust "$demo_ca"
# One byte of the signature value inside /Contents.
flip_hex "$work/visible.pdf" "$work/sigvalue-byte.pdf" "$(contents_offset "$work/visible.pdf")"
expect 1 "the signature value does not verify" "$work/sigvalue-byte.pdf" --trust "$demo_ca"
# An update after a /P 1 certification that changes a page.
change_page "$work/certify.pdf" "$work/certify-changed.pdf"
expect 1 "certification allows no changes" "$work/certify-changed.pdf" --trust "$demo_ca"
# The same update after an approval signature: the signed revision is intact, but what the page shows now is not
# what was signed; that is no allowed change after any signature.
change_page "$work/invisible.pdf" "$work/approval-changed.pdf"
expect 1 "not allowed after a signature" "$work/approval-changed.pdf" --trust "$demo_ca"

if ((peers)); then
  nss="$work/nss"
  mkdir -p "$nss"
  certutil -N -d "sql:$nss" --empty-password
  certutil -A -d "sql:$nss" -n demo -t "CT,C,C" -i "$src/examples/demo-ca.crt"
  certutil -A -d "sql:$nss" -n root -t "CT,C,C" -i "$fixtures/pki-root.crt"
  certutil -A -d "sql:$nss" -n intermediate -t ",," -i "$fixtures/pki-intermediate.crt"
  # pdfsig agrees on our signatures and on the tampered ones.
  pdfsig_says "$work/visible.pdf" "Signature is Valid." || fail "pdfsig: visible.pdf"
  pdfsig_says "$work/content-byte.pdf" "Digest Mismatch" || fail "pdfsig accepts content-byte.pdf"
  # pdfsig does not judge later updates against /P: it says "Signature is Valid." with "Not total document
  # signed" for the changed certification, where we say INVALID (the certification forbids the change).
  pdfsig_says "$work/certify-changed.pdf" "Not total document signed" || fail "pdfsig on certify-changed.pdf"
fi

# ---- PDF: other tools' signatures -----------------------------------------------------------------------------
# pdfsig -add-signature (pdf-signer, issued by the test PKI's intermediate): VALID, as pdfsig says.
expect 0 "VALID" "$fixtures/pdf-presigned.pdf" --trust "$pki_root" --certs "$(p "$fixtures/pki-intermediate.crt")"
((peers)) && { pdfsig_says "$fixtures/pdf-presigned.pdf" "Signature is Valid." || fail "pdfsig: pdf-presigned.pdf"; }
flip "$fixtures/pdf-presigned.pdf" "$work/presigned-byte.pdf" 10
expect 1 "content digest differs" "$work/presigned-byte.pdf" --trust "$pki_root" --certs "$(p "$fixtures/pki-intermediate.crt")"
# mutool sign -s into an empty field: VALID. mutool embeds the signer's certificate alone, so the intermediate CA
# comes with --certs; without it there is no path (INDETERMINATE). mutool sign -v checks the digest and the
# signature as we do ("The document is unchanged since signing.") but reports "Certificate error: Unknown error."
# since it is given no trust anchors at all; we are (the test PKI's root).
expect 0 "VALID" "$fixtures/verify/mutool-signed.pdf" --trust "$pki_root" --certs "$(p "$fixtures/pki-intermediate.crt")"
expect 3 "no path to a trust anchor" "$fixtures/verify/mutool-signed.pdf" --trust "$pki_root"
if ((peers)); then
  mutool sign -v "$fixtures/verify/mutool-signed.pdf" 2>&1 | grep -qF "unchanged since signing" || fail "mutool -v: mutool-signed.pdf"
fi
flip "$fixtures/verify/mutool-signed.pdf" "$work/mutool-byte.pdf" 10
expect 1 "content digest differs" "$work/mutool-byte.pdf" --trust "$pki_root" --certs "$(p "$fixtures/pki-intermediate.crt")"
# The intermediate CA in a /DSS added after the signature: the path is built from it, and a DSS is an allowed
# change after any signature.
add_dss "$fixtures/verify/mutool-signed.pdf" "$work/mutool-dss.pdf" "$fixtures/pki-intermediate.der"
expect 0 "document security store" "$work/mutool-dss.pdf" --trust "$pki_root"
# A document time stamp (ETSI.RFC3161, openssl ts's token over the byte range) after mutool's signature: both
# VALID, the time stamp an allowed change after the signature. pdfsig 22.12 cannot judge this kind ("Unable to
# validate this type of signature"). One byte changed breaks the imprint as well as the signature.
tsa=(--trust "$(p "$fixtures/tsa-ca2.crt")" --certs "$(p "$fixtures/pki-intermediate.crt")")
expect 0 "document time stamp" "$fixtures/verify/doc-timestamp.pdf" --trust "$pki_root" "${tsa[@]}"
flip "$fixtures/verify/doc-timestamp.pdf" "$work/doc-timestamp-byte.pdf" 10
expect 1 "the token is over other data" "$work/doc-timestamp-byte.pdf" --trust "$pki_root" "${tsa[@]}"
# The cadastral acceptance check (--cadastre): a qualified surveyor's signature with the surveyor's text and a
# qualified TSA's document time stamp pass every rule; without the text that rule fails (INVALID, exit 1); our
# demo's signature (PDF 1.4, no time stamp, no qualified certificate) fails several.
expect 0 "[pass] authorised surveyor named in the certificate: Autorizovaný zeměměřický inženýr" \
  "$fixtures/verify/cad-plan.pdf" --cadastre --trust "$pki_root"
expect 1 "[FAIL] authorised surveyor named in the certificate" "$fixtures/verify/cad-plan-plain.pdf" --cadastre \
  --trust "$pki_root"
expect 0 "VALID" "$fixtures/verify/cad-plan-plain.pdf" --trust "$pki_root"
expect 1 "[FAIL] PDF version 1.6 or later" "$work/visible.pdf" --cadastre --trust "$demo_ca"
grep -qF "[FAIL] time stamp (embedded token or document time stamp)" "$work/report.txt" || fail "cadastre: no time stamp rule"
# The UOZI trio of a qualified surveyor: sign-uozi with the surveyor's certificate, the .tsr made by openssl ts
# with the qualified TSA over the whole .p7s: every rule passes; a listed file changed fails its rule.
openssl pkcs12 -export -inkey "$fixtures/cad-surveyor.key" -in "$fixtures/cad-surveyor.crt" \
  -certfile "$fixtures/pki-intermediate.crt" -passout pass:cadastre -out "$work/cad.pfx"
printf cadastre >"$work/cad.pass"
cp -r "$src/examples/uozi" "$work/uozi"
"${cli[@]}" sign-uozi "$(p "$work/uozi/delivery.dat")" --cert "$(p "$work/cad.pfx")" --password-file "$(p "$work/cad.pass")" \
  >/dev/null 2>&1 || fail "sign-uozi with the surveyor's certificate"
cat >"$work/tsa.cnf" <<CNF
[tsa]
default_tsa = main
[main]
serial = $work/tsaserial
crypto_device = builtin
signer_cert = $fixtures/cad-tsa.crt
signer_key = $fixtures/cad-tsa.key
certs = $fixtures/pki-intermediate.crt
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.5.1
digests = sha256
ess_cert_id_alg = sha256
CNF
echo 01 >"$work/tsaserial"
openssl ts -query -data "$work/uozi/delivery.txt.p7s" -sha256 -cert -out "$work/uozi.tsq" 2>/dev/null
openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/uozi.tsq" -token_out -out "$work/uozi/delivery.txt.p7s.tsr" \
  2>/dev/null || fail "openssl ts -reply for the UOZI protocol"
expect 0 "[pass] every listed file present and unchanged" "$work/uozi/delivery.txt" --cadastre --trust "$pki_root" \
  --certs "$(p "$fixtures/pki-intermediate.crt")"
grep -qF "[FAIL]" "$work/report.txt" && fail "cadastre: a rule fails for the qualified UOZI delivery"
printf 'x' >>"$work/uozi/plan.dxf"
expect 1 "[FAIL] every listed file present and unchanged" "$work/uozi/delivery.txt" --cadastre --trust "$pki_root" \
  --certs "$(p "$fixtures/pki-intermediate.crt")"
# adbe.x509.rsa_sha1 (a PKCS#1 signature over the SHA-1 of the byte range, the certificate in /Cert), made with
# openssl dgst: VALID; one byte changed: INVALID. pdfsig 22.12 does not judge this sub-filter ("Unable to validate
# this type of signature").
expect 0 "adbe.x509.rsa_sha1" "$fixtures/verify/x509-rsa-sha1.pdf" --trust "$pki_root" \
  --certs "$(p "$fixtures/pki-intermediate.crt")"
flip "$fixtures/verify/x509-rsa-sha1.pdf" "$work/x509-byte.pdf" 10
expect 1 "the signature value does not verify" "$work/x509-byte.pdf" --trust "$pki_root" \
  --certs "$(p "$fixtures/pki-intermediate.crt")"
# The empty field alone is no signature: a file without signatures is INVALID.
expect 1 "empty signature field" "$fixtures/verify/empty-field.pdf" --trust "$pki_root"

# ---- XML: our own signatures -----------------------------------------------------------------------------------
cp "$src/examples/sample-invoice.xml" "$work/invoice.xml"
for kind in enveloped enveloping; do
  "${cli[@]}" sign-xml "$(p "$work/invoice.xml")" --out "$(p "$work/invoice-$kind.xml")" "--$kind" --cert "$pfx" \
    --password-file "$pass" >/dev/null 2>&1 || fail "sign-xml --$kind"
  expect 0 "VALID" "$work/invoice-$kind.xml" --trust "$demo_ca"
done
# One attribute changed: the reference's digest differs.
sed 's/kod="610003"/kod="610004"/' "$work/invoice-enveloped.xml" >"$work/invoice-attr.xml"
expect 1 "digest differs" "$work/invoice-attr.xml" --trust "$demo_ca"
((peers)) && xmlsec1 --verify --enabled-key-data x509 --trusted-pem "$src/examples/demo-ca.crt" "$work/invoice-attr.xml" \
  >/dev/null 2>&1 && fail "xmlsec1 accepts invoice-attr.xml"
# Two signatures in parallel (XPath Filter 2.0 subtracts every Signature, then the enveloped transform): both
# VALID. Without --parallel the second enveloped signature covers the first one's Signature element, and the
# first one's own enveloped transform leaves only itself out: the first becomes INVALID (XML-DSig 6.6.4), as
# xmlsec1 also finds for the first Signature (the only one it checks).
sign_xml() {  # sign_xml IN OUT [options]
  local in=$1 out=$2
  shift 2
  "${cli[@]}" sign-xml "$(p "$in")" --out "$(p "$out")" --cert "$pfx" --password-file "$pass" "$@" >/dev/null 2>&1 ||
    fail "sign-xml $*"
}
sign_xml "$work/invoice.xml" "$work/parallel1.xml" --parallel
sign_xml "$work/parallel1.xml" "$work/parallel2.xml" --parallel
expect 0 "xmldsig-filter2" "$work/parallel2.xml" --trust "$demo_ca"
[[ $(grep -c ": VALID" "$work/report.txt") -ge 3 ]] || fail "parallel signatures: not both VALID"
sign_xml "$work/invoice-enveloped.xml" "$work/serial2.xml"
expect 1 "digest differs" "$work/serial2.xml" --trust "$demo_ca"
((peers)) && xmlsec1 --verify --enabled-key-data x509 --trusted-pem "$src/examples/demo-ca.crt" "$work/serial2.xml" \
  >/dev/null 2>&1 && fail "xmlsec1 accepts the first signature of serial2.xml"
((peers)) && { xmlsec1 --verify --enabled-key-data x509 --trusted-pem "$src/examples/demo-ca.crt" "$work/parallel2.xml" \
  >/dev/null 2>&1 || fail "xmlsec1 refuses parallel2.xml"; }
# The signature methods by key kind: RSA-PSS (the demo key), ECDSA P-256 and DSA (self-signed test keys as anchors).
xml_pass=$(p "$fixtures/xml-pfx.pass")
while read -r method key password anchor; do
  "${cli[@]}" sign-xml "$(p "$work/invoice.xml")" --out "$(p "$work/m-$method.xml")" --method "$method" --cert "$key" \
    --password-file "$password" >/dev/null 2>&1 || fail "sign-xml --method $method"
  expect 0 "VALID" "$work/m-$method.xml" --trust "$anchor"
done <<LIST
rsa-pss-sha256 $pfx $pass $demo_ca
ecdsa-sha256 $(p "$fixtures/xml-ec256.pfx") $xml_pass $(p "$fixtures/xml-ec256.crt")
dsa-sha256 $(p "$fixtures/xml-dsa2048.pfx") $xml_pass $(p "$fixtures/xml-dsa2048.crt")
LIST
# Two elements with the Id a reference names: the reference resolves to neither (a signed element cannot be
# swapped for another of the same Id, the wrapping attack).
sed 's|</sds:Object>|</sds:Object><sds:Object><x xmlns="urn:x" Id="'"$(grep -o 'URI="#[^"]*"' "$work/invoice-enveloping.xml" | head -1 | sed 's/URI="#//;s/"//')"'"/></sds:Object>|' \
  "$work/invoice-enveloping.xml" >"$work/invoice-twoids.xml"
expect 1 "names more than one element" "$work/invoice-twoids.xml" --trust "$demo_ca"
# A reference to anything outside the document is never fetched (a signed file must not steer us onto the network
# or the disk); here the changed URI also breaks the signature value.
sed 's|URI="#[^"]*"|URI="http://127.0.0.1:9/doc.xml"|' "$work/invoice-enveloping.xml" >"$work/invoice-external.xml"
expect 1 "only references inside the document are followed" "$work/invoice-external.xml" --trust "$demo_ca"
# HMAC: the key must be given; without it nothing can be checked.
head -c 32 /dev/urandom >"$work/hmac.key"
"${cli[@]}" sign-xml "$(p "$work/invoice.xml")" --out "$(p "$work/invoice-hmac.xml")" --method hmac-sha256 \
  --hmac-key "$(p "$work/hmac.key")" >/dev/null 2>&1 || fail "sign-xml --hmac-key"
expect 0 "VALID" "$work/invoice-hmac.xml" --hmac-key "$(p "$work/hmac.key")"
expect 3 "--hmac-key" "$work/invoice-hmac.xml"
head -c 32 /dev/urandom >"$work/other.key"
expect 1 "the HMAC value does not match" "$work/invoice-hmac.xml" --hmac-key "$(p "$work/other.key")"

# OpenPGP keys (gpg's, tests/fixtures/gen/70-xml.sh): KeyInfo's KeyValue is swapped for a PGPData with the key
# packet gpg exported (KeyInfo is outside what the signature covers). The value verifies, but nothing binds an
# OpenPGP key to a trust anchor: INDETERMINATE.
pgp_packet() {  # pgp_packet PUBLIC.asc: the Base64 of the first packet of gpg's armoured export
  sed -n '/^$/,/^=/p' "$1" | grep -v '^=' | base64 -d >"$work/pgp.bin" || return 1
  local first a b
  read -r first a b < <(od -An -tu1 -N3 "$work/pgp.bin")
  ((first == 0x99)) || return 1  # gpg writes the public key packet with a two-octet length
  head -c $((a * 256 + b + 3)) "$work/pgp.bin" | base64 -w0
}
with_pgp_packet() {  # with_pgp_packet IN OUT [PACKET-BASE64]: KeyValue out, the packet (if any) after PGPKeyID
  local packet=${3:+<sds:PGPKeyPacket>$3</sds:PGPKeyPacket>}
  sed -z -e 's|<sds:KeyValue>.*</sds:KeyValue>||' -e 's|</sds:PGPKeyID>|&'"$packet"'|' "$1" >"$2"
}
"${cli[@]}" sign-xml "$(p "$work/invoice.xml")" --out "$(p "$work/pgp-rsa.xml")" --cert "$(p "$fixtures/xml-pgp-rsa.gpg")" \
  >/dev/null 2>&1 || fail "sign-xml with an OpenPGP key"
rsa_packet=$(pgp_packet "$fixtures/xml-pgp-rsa.pub.asc") || fail "no key packet in xml-pgp-rsa.pub.asc"
other_packet=$(pgp_packet "$fixtures/xml-pgp-rsa-pass.pub.asc") || fail "no key packet in xml-pgp-rsa-pass.pub.asc"
with_pgp_packet "$work/pgp-rsa.xml" "$work/pgp-packet.xml" "$rsa_packet"
expect 3 "OpenPGP key: it has no certificate path to a trust anchor" "$work/pgp-packet.xml" --trust "$demo_ca"
grep -qF "signature value: valid" "$work/report.txt" || fail "pgp-packet.xml: value not valid: $(tr '\n' ' ' <"$work/report.txt")"
sed 's/kod="610003"/kod="610004"/' "$work/pgp-packet.xml" >"$work/pgp-packet-attr.xml"
expect 1 "digest differs" "$work/pgp-packet-attr.xml" --trust "$demo_ca"
with_pgp_packet "$work/pgp-rsa.xml" "$work/pgp-other.xml" "$other_packet"
expect 1 "the signature value does not match" "$work/pgp-other.xml" --trust "$demo_ca"
# The passphrase is not ASCII; on Windows the command line reads a password file in the ANSI code page (1250 in
# wine-run.sh's Czech locale).
pgp_pass=$fixtures/xml-pgp.pass
[[ "${cli[0]}" == *wine-run.sh ]] && pgp_pass=$fixtures/xml-pgp.pass.cp1250
"${cli[@]}" sign-xml "$(p "$work/invoice.xml")" --out "$(p "$work/pgp-dsa.xml")" --method dsa-sha256 \
  --cert "$(p "$fixtures/xml-pgp-dsa-pass.gpg")" --password-file "$(p "$pgp_pass")" >/dev/null 2>&1 ||
  fail "sign-xml with an OpenPGP DSA key"
dsa_packet=$(pgp_packet "$fixtures/xml-pgp-dsa-pass.pub.asc") || fail "no key packet in xml-pgp-dsa-pass.pub.asc"
with_pgp_packet "$work/pgp-dsa.xml" "$work/pgp-dsa-packet.xml" "$dsa_packet"
expect 3 "OpenPGP key: it has no certificate path to a trust anchor" "$work/pgp-dsa-packet.xml" --trust "$demo_ca"
grep -qF "key: DSA 2048 (OpenPGP key $(cat "$fixtures/xml-pgp-dsa-pass.keyid"))" "$work/report.txt" &&
  grep -qF "signature value: valid" "$work/report.txt" ||
  fail "pgp-dsa-packet.xml: $(tr '\n' ' ' <"$work/report.txt")"
with_pgp_packet "$work/pgp-rsa.xml" "$work/pgp-keyid.xml"
expect 3 "PGPData gives only a key ID" "$work/pgp-keyid.xml" --trust "$demo_ca"
with_pgp_packet "$work/pgp-rsa.xml" "$work/pgp-bad.xml" "${rsa_packet:0:40}"
expect 3 "Invalid OpenPGP key packet: its length runs past the data" "$work/pgp-bad.xml" --trust "$demo_ca"

# ---- XML: xmlsec1's signatures ---------------------------------------------------------------------------------
v="$fixtures/verify"
expect 0 "VALID" "$v/xmlsec-enveloped-x509.xml" --trust "$pki_root"
expect 0 "VALID" "$v/xmlsec-enveloped-ec.xml" --trust "$(p "$fixtures/xml-ec256.crt")"
expect 0 "VALID" "$v/xmlsec-hmac.xml" --hmac-key "$(p "$fixtures/xml-hmac.key")"
# A bare KeyValue: the value is right (xmlsec1 --verify with the key from KeyValue says OK), but no certificate
# binds the key to anyone, so we say INDETERMINATE where xmlsec1 says OK.
expect 3 "KeyValue" "$v/xmlsec-enveloping-keyvalue.xml"
sed 's/cislo="2026-001"/cislo="2026-002"/' "$v/xmlsec-enveloped-x509.xml" >"$work/xmlsec-attr.xml"
expect 1 "digest differs" "$work/xmlsec-attr.xml" --trust "$pki_root"
if ((peers)); then
  xmlsec1 --verify --trusted-pem "$fixtures/pki-root.crt" "$v/xmlsec-enveloped-x509.xml" >/dev/null 2>&1 ||
    fail "xmlsec1: xmlsec-enveloped-x509.xml"
  xmlsec1 --verify --trusted-pem "$fixtures/pki-root.crt" "$work/xmlsec-attr.xml" >/dev/null 2>&1 &&
    fail "xmlsec1 accepts xmlsec-attr.xml"
  xmlsec1 --verify --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Object \
    "$v/xmlsec-enveloping-keyvalue.xml" >/dev/null 2>&1 || fail "xmlsec1: xmlsec-enveloping-keyvalue.xml"
fi

((failed == 0)) && echo "verify_pdf_xml: all passed"
exit $failed
