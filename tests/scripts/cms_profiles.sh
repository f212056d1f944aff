#!/usr/bin/env bash
# The signature profiles and key kinds end to end, through the exports as the command-line tool drives them:
# ECDSA on P-256/384/521 (PKCS#12 and PEM), RSASSA-PSS, CAdES B-B and B-T (detached and UOZI), PAdES B-B and B-T,
# XAdES B-B and B-T (sign-xml enveloped and enveloping: xmlsec1 and xsec-checksig, the properties by
# xades_parts.py, the time stamp over xmllint's canonical SignatureValue by openssl ts),
# the settings file beside the library, and the failures. Every output is judged by the peers: openssl cms
# -verify (and a tampered copy refused), the signed attributes one by one from openssl cms -cmsout -print,
# openssl ts -verify for the time stamps, pdfsig and mutool sign -v for PDF.
# Usage: cms_profiles.sh FIXTURE_DIR SERVER_DIR CLI...   (CLI may be "wine-run.sh zelvarsign.exe")
set -uo pipefail
fixtures=${1:?usage: cms_profiles.sh FIXTURE_DIR SERVER_DIR CLI...}
servers=${2:?}
shift 2
cli=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-profiles.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
wine=0
if [[ "${cli[0]}" == *wine-run.sh ]]; then wine=1; p() { "${cli[0]}" winepath -w "$1" 2>/dev/null; }; else p() { printf '%s' "$1"; }; fi
pass=$(p "$fixtures/pfx-pass.txt")
cas=$fixtures/pfx-cas.pem
tsa_port=$(cat "$servers/tsa.port" 2>/dev/null || true)
tsa_url=${tsa_port:+https://127.0.0.1:$tsa_port/ok}

run() {  # run STATUS TEXT -- ARGS...: exit status and a text on stderr or stdout
  local status=$1 text=$2
  shift 3
  "${cli[@]}" "$@" >"$work/out.txt" 2>"$work/err.txt"
  local rc=$?
  ((rc == status)) || fail "exit status $rc, not $status: $* ($(cat "$work/err.txt" "$work/out.txt" | tr '\n' ' '))"
  [[ -z "$text" ]] || cat "$work/err.txt" "$work/out.txt" | grep -qF -- "$text" ||
    fail "no '$text': $* ($(cat "$work/err.txt" "$work/out.txt" | tr '\n' ' '))"
}

# The signed and unsigned attributes and the signature algorithm of the first signer, one line each.
structure() {  # structure CMS
  openssl cms -cmsout -print -inform DER -in "$1" | awk '
    /signerInfos:/ { s = 1 }
    s && /signedAttrs:/ { sect = "signed" } s && /unsignedAttrs:/ { sect = "unsigned" }
    s && /signatureAlgorithm:/ { sect = "sigalg" }
    s && /object:/ && sect != "sigalg" { sub(/.*\(/, ""); sub(/\).*/, ""); print sect, $0 }
    s && /algorithm:/ && sect == "sigalg" { sub(/.*\(/, ""); sub(/\).*/, ""); print "sigalg", $0; sect = "" }
    s && /unsignedAttrs:/ && /ABSENT/ { sect = "" }'
}

# A CMS whose signed attributes are exactly the list (OIDs, sorted) and whose signature algorithm is ALG.
expect_structure() {  # expect_structure CMS ALG SIGNED UNSIGNED
  local got want
  got=$(structure "$1" | sort | tr '\n' ' ')
  want=$( { echo "sigalg $2"; for a in $3; do echo "signed $a"; done; for a in $4; do echo "unsigned $a"; done; } |
    sort | tr '\n' ' ')
  [[ "$got" == "$want" ]] || fail "$1: structure '$got', not '$want'"
}

# The certHash of signing-certificate-v2 is the SHA-256 of the signer's certificate.
expect_cert_hash() {  # expect_cert_hash CMS CERT.pem
  local want
  want=$(openssl x509 -in "$2" -outform DER | sha256sum | cut -c1-64 | tr a-f A-F)
  openssl cms -cmsout -print -inform DER -in "$1" | grep -q "OCTET STRING *\[HEX DUMP\]:$want" ||
    fail "$1: signing-certificate-v2 does not carry the SHA-256 of $2"
}

verify_detached() {  # verify_detached DOC SIG: accepted over DOC, refused over a changed copy
  openssl cms -verify -binary -inform DER -in "$2" -content "$1" -CAfile "$cas" -purpose any -out /dev/null \
    2>"$work/verify.txt" || fail "openssl refused $2 ($(tr '\n' ' ' <"$work/verify.txt"))"
  cp "$1" "$work/tampered"
  printf 'x' >>"$work/tampered"
  openssl cms -verify -binary -inform DER -in "$2" -content "$work/tampered" -CAfile "$cas" -purpose any \
    -out /dev/null 2>/dev/null && fail "openssl accepted $2 over a changed document"
}

# A time-stamp token over the signature value, and the TSA's own chain trusted.
verify_token() {  # verify_token CMS
  python3 "$here/cms_parts.py" token "$1" "$work/sigvalue" "$work/token" || { fail "$1: no token"; return; }
  openssl ts -verify -data "$work/sigvalue" -in "$work/token" -token_in -CAfile "$fixtures/tsa-ca2.crt" \
    -untrusted "$fixtures/tsa-tsa.crt" >/dev/null 2>&1 || fail "$1: openssl ts refused the signature time stamp"
}

CT=1.2.840.113549.1.9.3 MD=1.2.840.113549.1.9.4 ST=1.2.840.113549.1.9.5 SCV2=1.2.840.113549.1.9.16.2.47
TST=1.2.840.113549.1.9.16.2.14
CADES_B="$CT $MD $ST $SCV2"
PADES_B="$CT $MD $SCV2"

# --- detached: key kinds, digests and profiles ---
cp "$fixtures/signing-doc.bin" "$work/doc.bin"
#    name        certificate     hash    options (comma-separated)   signature algorithm   certificate for the hash
cases=(
  "ec256-pfx     cms-ec256.pfx   sha256  --profile,cades-b-b   1.2.840.10045.4.3.2  cms-ec256.crt"
  "ec384-pfx     cms-ec384.pfx   sha384  --profile,cades-b-b   1.2.840.10045.4.3.3  cms-ec384.crt"
  "ec521-pfx     cms-ec521.pfx   sha512  --profile,cades-b-b   1.2.840.10045.4.3.4  cms-ec521.crt"
  "ec256-pem     cms-ec256.pem   sha512  --profile,cades-b-b   1.2.840.10045.4.3.4  cms-ec256.crt"
  "ec384-legacy  cms-ec384.pfx   sha256  -                     1.2.840.10045.4.3.2  -"
  "rsa-pss       pfx-legacy.pfx  sha256  --pss,--profile,cades-b-b  1.2.840.113549.1.1.10  -"
  "rsa-pss-only  pfx-legacy.pfx  sha512  --pss                 1.2.840.113549.1.1.10  -"
)
for c in "${cases[@]}"; do
  read -r name cert hash options alg certpem <<<"$c"
  doc=$work/$name.bin
  cp "$work/doc.bin" "$doc"
  opts=()
  [[ "$options" == - ]] || IFS=, read -ra opts <<<"$options"
  run 0 "" -- sign-detached "$(p "$doc")" --cert "$(p "$fixtures/$cert")" --password-file "$pass" --hash "$hash" \
    ${opts[@]+"${opts[@]}"}
  [[ -s "$doc.p7s" ]] || { fail "$name: no signature"; continue; }
  verify_detached "$doc" "$doc.p7s"
  if [[ "$options" == *cades-b-b* ]]; then
    expect_structure "$doc.p7s" "$alg" "$CADES_B" ""
    [[ "$certpem" == - ]] || expect_cert_hash "$doc.p7s" "$fixtures/$certpem"
  else
    # Without a profile: no signed attributes at all, as the road always made them.
    expect_structure "$doc.p7s" "$alg" "" ""
  fi
done

# --- CAdES B-T: the token inside, the separate .tsr over the final .p7s as before ---
if [[ -n "$tsa_url" ]]; then
  cp "$work/doc.bin" "$work/bt.bin"
  run 0 "" -- sign-detached "$(p "$work/bt.bin")" --cert "$(p "$fixtures/cms-ec256.pfx")" --password-file "$pass" \
    --profile cades-b-t --tsa "$tsa_url"
  verify_detached "$work/bt.bin" "$work/bt.bin.p7s"
  expect_structure "$work/bt.bin.p7s" 1.2.840.10045.4.3.2 "$CADES_B" "$TST"
  verify_token "$work/bt.bin.p7s"
  openssl ts -verify -data "$work/bt.bin.p7s" -in "$work/bt.bin.p7s.tsr" -token_in -CAfile "$fixtures/tsa-ca2.crt" \
    -untrusted "$fixtures/tsa-tsa.crt" >/dev/null 2>&1 || fail "the .tsr does not cover the final .p7s"
  # A TSA that fails: B-T is not made without its token.
  cp "$work/doc.bin" "$work/bt-down.bin"
  run 1 "11008" -- sign-detached "$(p "$work/bt-down.bin")" --cert "$(p "$fixtures/cms-ec256.pfx")" \
    --password-file "$pass" --profile cades-b-t --tsa "https://127.0.0.1:$tsa_port/500"
  [[ -e "$work/bt-down.bin.p7s" ]] && fail "a B-T signature without its token was written"
else
  echo "SKIPPED: B-T cases (no test TSA running)"
fi

# --- UOZI with CAdES B-B ---
rm -rf "$work/uozi"
cp -r "$fixtures/uozi" "$work/uozi"
printf 'plan.dxf\r\nzprava.txt\r\n' >"$work/uozi/seznam"
run 0 "" -- sign-uozi "$(p "$work/uozi/seznam")" --cert "$(p "$fixtures/cms-ec384.pfx")" --password-file "$pass" \
  --profile cades-b-b
verify_detached "$work/uozi/seznam.txt" "$work/uozi/seznam.txt.p7s"
# The protocol is signed with SHA-512, whatever the key.
expect_structure "$work/uozi/seznam.txt.p7s" 1.2.840.10045.4.3.4 "$CADES_B" ""

# --- failures: 11008 naming the setting, nothing written; a key kind that cannot sign is named ---
cp "$work/doc.bin" "$work/bad.bin"
run 2 "--profile=pades-b-b is for PDF signatures" -- sign-detached "$(p "$work/bad.bin")" \
  --cert "$(p "$fixtures/cms-ec256.pfx")" --password-file "$pass" --profile pades-b-b
run 2 "Unknown signature profile --profile=cades-x" -- sign-detached "$(p "$work/bad.bin")" \
  --cert "$(p "$fixtures/cms-ec256.pfx")" --password-file "$pass" --profile cades-x
run 1 "CmsProfile=cades-b-t needs a time stamp" -- sign-detached "$(p "$work/bad.bin")" \
  --cert "$(p "$fixtures/cms-ec256.pfx")" --password-file "$pass" --profile cades-b-t
run 1 "key kind (DSA) is not supported for this signature" -- sign-detached "$(p "$work/bad.bin")" \
  --cert "$(p "$fixtures/pfx-dsa.pfx")" --password-file "$pass"
run 1 "key kind (Ed25519) is not supported for this signature" -- sign-detached "$(p "$work/bad.bin")" \
  --cert "$(p "$fixtures/cms-ed25519.pfx")" --password-file "$pass"
run 1 "key kind (EC on a curve other than P-256, P-384 and P-521) is not supported" -- sign-detached \
  "$(p "$work/bad.bin")" --cert "$(p "$fixtures/cms-secp256k1.pfx")" --password-file "$pass"
[[ -e "$work/bad.bin.p7s" ]] && fail "a failed signing left bad.bin.p7s"

# --- PDF: PAdES B-B with EC and PSS, B-T with the TSA, the EC signer on the old road ---
pdf_in=$fixtures/pdf/plain.pdf
[[ -f "$pdf_in" ]] || pdf_in=$here/../../examples/sample.pdf
check_pdf() {  # check_pdf PDF SUBFILTER ALG SIGNED UNSIGNED
  pdfsig "$1" >"$work/pdfsig.txt" 2>&1
  grep -q "Signature is Valid." "$work/pdfsig.txt" || fail "$1: pdfsig: $(tr '\n' ' ' <"$work/pdfsig.txt")"
  grep -q "Total document signed" "$work/pdfsig.txt" || fail "$1: not the total document signed"
  grep -q "Signature Type: $2" "$work/pdfsig.txt" || fail "$1: not /SubFilter $2"
  # mutool (1.21) verifies no RSASSA-PSS ("Digest error"): it judges the others.
  [[ "$3" == 1.2.840.113549.1.1.10 ]] ||
    mutool sign -v "$1" 2>&1 | grep -q "The document is unchanged since signing." || fail "$1: mutool disagrees"
  python3 "$here/cms_parts.py" pdf-cms "$1" "$work/pdf.p7s" || { fail "$1: no CMS"; return; }
  expect_structure "$work/pdf.p7s" "$3" "$4" "$5"
  # A tampered copy: one byte of the signed part changed.
  cp "$1" "$work/tampered.pdf"
  printf 'X' | dd of="$work/tampered.pdf" bs=1 seek=20 conv=notrunc 2>/dev/null
  pdfsig "$work/tampered.pdf" 2>&1 | grep -q "Signature is Valid." && fail "$1: pdfsig accepted a changed copy"
}
run 0 "" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/pades-ec.pdf")" --invisible \
  --cert "$(p "$fixtures/cms-ec521.pfx")" --password-file "$pass" --profile pades-b-b
check_pdf "$work/pades-ec.pdf" ETSI.CAdES.detached 1.2.840.10045.4.3.2 "$PADES_B" ""
run 0 "" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/pades-pss.pdf")" \
  --cert "$(p "$fixtures/pfx-legacy.pfx")" --password-file "$pass" --profile pades-b-b --pss
check_pdf "$work/pades-pss.pdf" ETSI.CAdES.detached 1.2.840.113549.1.1.10 "$PADES_B" ""
run 0 "" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/adbe-ec.pdf")" \
  --cert "$(p "$fixtures/cms-ec256.pem")" --password-file "$pass"
check_pdf "$work/adbe-ec.pdf" adbe.pkcs7.detached 1.2.840.10045.4.3.2 "$CT $MD" ""
if [[ -n "$tsa_url" ]]; then
  run 0 "" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/pades-t.pdf")" --certify \
    --cert "$(p "$fixtures/cms-ec384.pfx")" --password-file "$pass" --profile pades-b-t --tsa "$tsa_url"
  check_pdf "$work/pades-t.pdf" ETSI.CAdES.detached 1.2.840.10045.4.3.2 "$PADES_B" "$TST"
  verify_token "$work/pdf.p7s"
  run 1 "11008" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/pades-t-down.pdf")" \
    --cert "$(p "$fixtures/cms-ec384.pfx")" --password-file "$pass" --profile pades-b-t \
    --tsa "https://127.0.0.1:$tsa_port/500"
  [[ -e "$work/pades-t-down.pdf" ]] && fail "a B-T PDF without its token was written"
fi
run 1 "PdfProfile=pades-b-t needs a time stamp" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/no.pdf")" \
  --cert "$(p "$fixtures/cms-ec384.pfx")" --password-file "$pass" --profile pades-b-t
run 2 "--profile=cades-b-b is for CMS signatures" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/no.pdf")" \
  --cert "$(p "$fixtures/cms-ec384.pfx")" --password-file "$pass" --profile cades-b-b
run 1 "key kind (Ed25519) is not supported for this signature" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/no.pdf")" \
  --cert "$(p "$fixtures/cms-ed25519.pfx")" --password-file "$pass"
run 1 "key kind (DSA) is not supported for this signature" -- sign-pdf "$(p "$pdf_in")" --out "$(p "$work/no.pdf")" \
  --cert "$(p "$fixtures/pfx-dsa.pfx")" --password-file "$pass"
[[ -e "$work/no.pdf" ]] && fail "a refused PDF signing wrote its output"

# --- XAdES B-B and B-T: sign-xml, enveloped and enveloping ---
printf '<doc><data>payload</data></doc>\n' >"$work/x.xml"
XA='http://uri.etsi.org/01903/v1.3.2#'
# xmlsec1 reads one certificate from each --trusted-pem file: the root and the intermediate apart.
awk '/BEGIN CERT/ { n++ } { print > (dir "/xca" n ".pem") }' dir="$work" "$cas"
xades_verifiers() {  # xades_verifiers FILE: xmlsec1 and xsec-checksig accept it (the Ids registered), or say which
  xmlsec1 --verify --enabled-key-data x509 --trusted-pem "$work/xca1.pem" --trusted-pem "$work/xca2.pem" \
    --id-attr:Id "$XA:SignedProperties" --id-attr:Id doc \
    "$1" >/dev/null 2>&1 || echo "xmlsec1"
  xsec-checksig --id Id "$1" >/dev/null 2>&1 || echo "xsec-checksig"
}
check_xades() {  # check_xades NAME FILE CERT.pem [t]
  local got
  got=$(xades_verifiers "$2")
  [[ -z "$got" ]] || fail "$1: refused by $(tr '\n' ' ' <<<"$got")"
  if [[ "${4:-}" == t ]]; then
    python3 "$here/xades_parts.py" check "$2" "$3" "$work/xades.tst" "$work/sigvalue.xml" || { fail "$1: parts"; return; }
    xmllint --c14n "$work/sigvalue.xml" >"$work/sigvalue.c14n" || fail "$1: xmllint --c14n"
    openssl ts -verify -data "$work/sigvalue.c14n" -in "$work/xades.tst" -token_in -CAfile "$fixtures/tsa-ca2.crt" \
      -untrusted "$fixtures/tsa-tsa.crt" >/dev/null 2>&1 || fail "$1: the time stamp is not over the canonical SignatureValue"
    sed 's/">/">x/' "$work/sigvalue.xml" | xmllint --c14n - >"$work/sigvalue.c14n"
    openssl ts -verify -data "$work/sigvalue.c14n" -in "$work/xades.tst" -token_in -CAfile "$fixtures/tsa-ca2.crt" \
      -untrusted "$fixtures/tsa-tsa.crt" >/dev/null 2>&1 && fail "$1: the time stamp fits a changed SignatureValue"
  else
    python3 "$here/xades_parts.py" check "$2" "$3" || fail "$1: parts"
    grep -q "UnsignedProperties" "$2" && fail "$1: B-B carries unsigned properties"
  fi
  # A changed signed property: every verifier refuses.
  sed 's/<xades:SigningTime>[0-9]/<xades:SigningTime>1/' "$2" >"$work/xades-tampered.xml"
  got=$(xades_verifiers "$work/xades-tampered.xml")
  [[ "$got" == *xmlsec1* && "$got" == *xsec-checksig* ]] || fail "$1: a changed SigningTime was accepted"
  # Our verifier: VALID, the claimed time read, for T the time stamp judged (and dating the path check).
  run 0 "signing time (claimed): 20" -- verify "$(p "$2")" --offline --trust "$(p "$cas")" \
    --trust "$(p "$fixtures/tsa-ca2.crt")"
  if [[ "${4:-}" == t ]]; then
    grep -qE "signing time \(time stamp\): 20" "$work/out.txt" || fail "$1: verify did not date it by its time stamp"
  fi
  run 1 "INVALID" -- verify "$(p "$work/xades-tampered.xml")" --offline --trust "$(p "$cas")"
}
xml_cases=("b-b-enveloped xades-b-b --enveloped" "b-b-enveloping xades-b-b --enveloping")
[[ -n "$tsa_url" ]] && xml_cases+=("b-t-enveloped xades-b-t --enveloped" "b-t-enveloping xades-b-t --enveloping")
for c in "${xml_cases[@]}"; do
  read -r name profile placement <<<"$c"
  run 0 "" -- sign-xml "$(p "$work/x.xml")" --out "$(p "$work/$name.xml")" "$placement" \
    --cert "$(p "$fixtures/cms-ec256.pfx")" --method ecdsa-sha256 --password-file "$pass" --profile "$profile" ${tsa_url:+--tsa "$tsa_url"}
  [[ -s "$work/$name.xml" ]] || { fail "$name: no output"; continue; }
  check_xades "$name" "$work/$name.xml" "$fixtures/cms-ec256.crt" "${profile#xades-b-}"
done
# Without a profile the XML output keeps no XAdES part.
run 0 "" -- sign-xml "$(p "$work/x.xml")" --out "$(p "$work/x-plain.xml")" --cert "$(p "$fixtures/cms-ec256.pfx")" --method ecdsa-sha256 \
  --password-file "$pass"
grep -q "QualifyingProperties\|Signature[^V]*Id=" "$work/x-plain.xml" && fail "no profile: XAdES parts written"
run 2 "--profile=cades-b-t is for CMS signatures" -- sign-xml "$(p "$work/x.xml")" --out "$(p "$work/no.xml")" \
  --cert "$(p "$fixtures/cms-ec256.pfx")" --method ecdsa-sha256 --password-file "$pass" --profile cades-b-t
run 1 "XmlProfile=xades-b-t needs a time stamp" -- sign-xml "$(p "$work/x.xml")" --out "$(p "$work/no.xml")" \
  --cert "$(p "$fixtures/cms-ec256.pfx")" --method ecdsa-sha256 --password-file "$pass" --profile xades-b-t
printf 'k3y' >"$work/hmac.key"
run 1 "needs a signing certificate" -- sign-xml "$(p "$work/x.xml")" --out "$(p "$work/no.xml")" \
  --hmac-key "$(p "$work/hmac.key")" --profile xades-b-b
if [[ -n "$tsa_url" ]]; then
  run 1 "11008" -- sign-xml "$(p "$work/x.xml")" --out "$(p "$work/no.xml")" --cert "$(p "$fixtures/cms-ec256.pfx")" --method ecdsa-sha256 \
    --password-file "$pass" --profile xades-b-t --tsa "https://127.0.0.1:$tsa_port/500"
fi
[[ -e "$work/no.xml" ]] && fail "a refused XAdES signing wrote its output"

# --- the settings file beside the library: a copy of the tool and the library with a ZelvarSigner.ini ---
bin=$(dirname "${cli[-1]}")
mkdir -p "$work/inst"
if ((wine)); then
  cp "${cli[-1]}" "$bin/ZelvarSigner.dll" "$work/inst/"
  inst=("${cli[0]}" "$work/inst/$(basename "${cli[-1]}")")
else
  cp "${cli[-1]}" "$bin/libzelvarsigner.so" "$work/inst/"
  inst=(env LD_LIBRARY_PATH="$work/inst" "$work/inst/$(basename "${cli[-1]}")")
fi
ini() { printf '[Signing]\r\n%s\r\n' "$@" >"$work/inst/ZelvarSigner.ini"; }
sign_with_ini() {  # sign_with_ini STATUS TEXT DOC
  "${inst[@]}" sign-detached "$(p "$3")" --cert "$(p "$fixtures/pfx-legacy.pfx")" --password-file "$pass" \
    >"$work/out.txt" 2>&1
  local rc=$?
  ((rc == $1)) || fail "ini: exit status $rc, not $1 ($(tr '\n' ' ' <"$work/out.txt"))"
  [[ -z "$2" ]] || grep -qF -- "$2" "$work/out.txt" || fail "ini: no '$2' ($(tr '\n' ' ' <"$work/out.txt"))"
}
cp "$work/doc.bin" "$work/ini.bin"
ini "CmsProfile=cades-b-b" "RsaPss=yes"
sign_with_ini 0 "" "$work/ini.bin"
verify_detached "$work/ini.bin" "$work/ini.bin.p7s"
expect_structure "$work/ini.bin.p7s" 1.2.840.113549.1.1.10 "$CADES_B" ""
rm -f "$work/ini.bin.p7s"
for bad in "CmsProfile=xades-b-b|CmsProfile=xades-b-b is for XML signatures (XmlProfile)" \
           "CmsProfile=pades-b-t|CmsProfile=pades-b-t is for PDF signatures" \
           "RsaPss=perhaps|RsaPss=perhaps"; do
  ini "${bad%%|*}"
  sign_with_ini 1 "${bad#*|}" "$work/ini.bin"
  [[ -e "$work/ini.bin.p7s" ]] && fail "ini ${bad%%|*}: a signature was written"
done
# PdfProfile does not touch the detached road.
ini "PdfProfile=pades-b-t"
sign_with_ini 0 "" "$work/ini.bin"
expect_structure "$work/ini.bin.p7s" 1.2.840.113549.1.1.1 "" ""

# XmlProfile (and XmlTimestampURL) for the XML export.
ini_sign_xml() {  # ini_sign_xml OUT: sign x.xml with the EC key under the ini file in force; output in out.txt
  "${inst[@]}" sign-xml "$(p "$work/x.xml")" --out "$(p "$1")" --cert "$(p "$fixtures/cms-ec256.pfx")" \
    --method ecdsa-sha256 --password-file "$pass" >"$work/out.txt" 2>&1
}
ini "XmlProfile=xades-b-b"
ini_sign_xml "$work/ini.xml" || fail "ini XmlProfile: $(tr '\n' ' ' <"$work/out.txt")"
[[ -s "$work/ini.xml" ]] && check_xades "ini xades-b-b" "$work/ini.xml" "$fixtures/cms-ec256.crt" b
ini "XmlProfile=xades-b-t"
ini_sign_xml "$work/ini-t.xml" && fail "ini XmlProfile=xades-b-t without XmlTimestampURL signed"
grep -qF "XmlTimestampURL" "$work/out.txt" || fail "ini xades-b-t: the missing key is not named ($(tr '\n' ' ' <"$work/out.txt"))"
if [[ -n "$tsa_url" ]]; then
  ini "XmlProfile=xades-b-t" "XmlTimestampURL=$tsa_url"
  ini_sign_xml "$work/ini-t.xml" || fail "ini xades-b-t: $(tr '\n' ' ' <"$work/out.txt")"
  [[ -s "$work/ini-t.xml" ]] && check_xades "ini xades-b-t" "$work/ini-t.xml" "$fixtures/cms-ec256.crt" t
fi
ini "XmlProfile=xades-b-lt"
ini_sign_xml "$work/ini-x.xml" && fail "ini XmlProfile=xades-b-lt signed"
grep -qF "Unknown signature profile XmlProfile=xades-b-lt" "$work/out.txt" || fail "ini xades-b-lt: $(tr '\n' ' ' <"$work/out.txt")"

((failed == 0)) && echo "cms_profiles: all checks passed"
exit $failed
