#!/usr/bin/env bash
# Sets everything up, builds the native and the Windows trees, and signs the bundled samples with the bundled demo
# certificate through the CLI (which calls the plug-in's exports as the host does): natively and under Wine.
# Outputs: build/demo/native/ and build/demo/wine/ (sample-document.txt.p7s, uozi/delivery.txt and its .p7s;
# sample-invoice.signed.xml, checked by xmlsec1; sample-visible.pdf, sample-invisible.pdf, sample-certified.pdf,
# each checked with pdfsig, and stamp.png, the visible signature's stamp as pdftoppm renders it); the PDF and XML
# documents also pass zelvarsign verify against the demo CA; natively also cades-lt/, a CAdES B-LT delivery
# verified offline.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh native mingw

demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo/native" "$demo/wine"
cp -r examples/sample-document.txt examples/sample-invoice.xml examples/sample.pdf examples/uozi "$demo/native/"
cp -r examples/sample-document.txt examples/sample-invoice.xml examples/sample.pdf examples/uozi "$demo/wine/"
pfx=$top/examples/demo-signer.pfx
pass=$top/examples/demo-password.txt

verify() {  # document, signature
  openssl cms -verify -binary -inform DER -in "$2" -content "$1" -CAfile examples/demo-ca.crt -purpose any \
    -out /dev/null 2>/dev/null && echo "   openssl: signature of $(basename "$1") verified" ||
    { echo "   openssl: signature of $(basename "$1") NOT verified"; return 1; }
}

verify_xml() {  # signed XML document
  xmlsec1 --verify --enabled-key-data x509 --trusted-pem examples/demo-ca.crt "$1" >/dev/null 2>&1 &&
    echo "   xmlsec1: XML signature of $(basename "$1") verified" ||
    { echo "   xmlsec1: XML signature of $(basename "$1") NOT verified"; return 1; }
}
# The signed PDF and XML documents of both builds also pass our own verification against the demo CA.
verify_own() {  # signed PDF or XML document
  build/native/bin/zelvarsign verify --offline --trust examples/demo-ca.crt "$1" >/dev/null 2>&1 &&
    echo "   zelvarsign verify: $(basename "$1"): VALID" ||
    { echo "   zelvarsign verify: $(basename "$1") NOT VALID"; build/native/bin/zelvarsign verify --offline \
        --trust examples/demo-ca.crt "$1"; return 1; }
}

# pdfsig trusts the demo CA through an NSS database made here.
nss=$demo/nssdb
mkdir -p "$nss"
certutil -N -d "sql:$nss" --empty-password
certutil -A -d "sql:$nss" -n demo-ca -t "CT,C,C" -i examples/demo-ca.crt
verify_pdf() {  # signed PDF
  local report
  report=$(pdfsig -nssdir "sql:$nss" "$1" 2>&1)
  if grep -q "Signature is Valid." <<<"$report" && grep -q "Certificate is Trusted." <<<"$report"; then
    echo "   pdfsig: $(basename "$1"): Signature is Valid., Certificate is Trusted."
    verify_own "$1"
  else
    echo "   pdfsig: $(basename "$1") NOT verified"; echo "$report"; return 1
  fi
}
stamp_png() {  # signed PDF, PNG: the stamp's area of page 1 (70 x 70 pt, 55 pt from the right, 45 from the top)
  pdftoppm -r 288 -f 1 -l 1 -png -singlefile "$1" "${2%.png}-page"
  /usr/bin/python3 - "${2%.png}-page.png" "$2" <<'PY'
import sys
from PIL import Image
page = Image.open(sys.argv[1])
s = page.width / 595.0
page.crop((int(470 * s), int(45 * s), int(540 * s), int(115 * s))).save(sys.argv[2])
PY
  rm -f "${2%.png}-page.png"
  echo "   stamp of $(basename "$1") rendered into $2"
}
sign_pdfs() {  # CLI, folder as the CLI sees it, folder here, certificate, password file (as the CLI sees them)
  local cli=$1 in=$2 here=$3
  for kind in visible invisible certify; do
    local name=$kind; [[ $kind == certify ]] && name=certified
    $cli sign-pdf "$in/sample.pdf" --out "$in/sample-$name.pdf" "--$kind" --cert "$4" --password-file "$5" \
      --reason "Ukázka podpisu ($name)"
    verify_pdf "$here/sample-$name.pdf"
  done
  stamp_png "$here/sample-visible.pdf" "$here/stamp.png"
}

echo "== native"
cli=build/native/bin/zelvarsign
$cli version
$cli sign-detached "$demo/native/sample-document.txt" \
  --cert "$pfx" --password-file "$pass" --hash sha256
verify "$demo/native/sample-document.txt" "$demo/native/sample-document.txt.p7s"
$cli sign-uozi "$demo/native/uozi/delivery.dat" --cert "$pfx" --password-file "$pass"
verify "$demo/native/uozi/delivery.txt" "$demo/native/uozi/delivery.txt.p7s"
$cli sign-xml "$demo/native/sample-invoice.xml" --out "$demo/native/sample-invoice.signed.xml" \
  --cert "$pfx" --password-file "$pass"
verify_xml "$demo/native/sample-invoice.signed.xml"
verify_own "$demo/native/sample-invoice.signed.xml"
echo "   protocol build/demo/native/uozi/delivery.txt:"
iconv -f windows-1250 -t utf-8 "$demo/native/uozi/delivery.txt" | sed 's/^/     /'
sign_pdfs "$cli" "$demo/native" "$demo/native" "$pfx" "$pass"
# CAdES B-LT: signed against a test PKI with OCSP, CRL and TSA servers on 127.0.0.1, verified once they are gone.
bash tests/fixtures/gen/40-tsa.sh "$demo/tls" >/dev/null 2>&1
ZS_CADES_LT_KEEP="$demo/native/cades-lt" bash tests/scripts/cades_lt.sh "$demo/tls" "$top/$cli" >/dev/null
echo "   CAdES B-LT delivery build/demo/native/cades-lt/uozi/seznam.txt, responders stopped:"
$cli verify --offline --trust "$demo/native/cades-lt/root.crt" "$demo/native/cades-lt/uozi/seznam.txt" | head -2 |
  sed 's/^/     /'
echo "   PAdES B-LTA plan build/demo/native/cades-lt/pades-lta.pdf (certified, DSS, document time stamp), offline:"
$cli verify --offline --trust "$demo/native/cades-lt/root.crt" "$demo/native/cades-lt/pades-lta.pdf" | head -1 |
  sed 's/^/     /'

echo "== Windows (ZelvarSigner.dll under Wine)"
wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine.XXXXXX")
export WINEPREFIX=$wine_tmp/prefix
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$wine_tmp"' EXIT
wrun() { scripts/wine-run.sh "$@" 2>/dev/null; }
# winepath through wine-run.sh: a Wine program started in another locale would reset the prefix's regional formats.
w() { scripts/wine-run.sh winepath -w "$1" 2>/dev/null; }
wrun build/mingw/bin/zelvarsign.exe version
wdoc=$(w "$demo/wine/sample-document.txt")
wrun build/mingw/bin/zelvarsign.exe sign-detached "$wdoc" --cert "$(w "$pfx")" \
  --password-file "$(w "$pass")" --hash sha256
verify "$demo/wine/sample-document.txt" "$demo/wine/sample-document.txt.p7s"
wrun build/mingw/bin/zelvarsign.exe sign-uozi "$(w "$demo/wine/uozi/delivery.dat")" --cert "$(w "$pfx")" \
  --password-file "$(w "$pass")"
verify "$demo/wine/uozi/delivery.txt" "$demo/wine/uozi/delivery.txt.p7s"
wrun build/mingw/bin/zelvarsign.exe sign-xml "$(w "$demo/wine/sample-invoice.xml")" \
  --out "$(w "$demo/wine/sample-invoice.signed.xml")" --cert "$(w "$pfx")" --password-file "$(w "$pass")"
verify_xml "$demo/wine/sample-invoice.signed.xml"
verify_own "$demo/wine/sample-invoice.signed.xml"
sign_pdfs_wine() {
  for kind in visible invisible certify; do
    local name=$kind; [[ $kind == certify ]] && name=certified
    wrun build/mingw/bin/zelvarsign.exe sign-pdf "$(w "$demo/wine/sample.pdf")" --out "$(w "$demo/wine/sample-$name.pdf")" \
      "--$kind" --cert "$(w "$pfx")" --password-file "$(w "$pass")"
    verify_pdf "$demo/wine/sample-$name.pdf"
  done
  stamp_png "$demo/wine/sample-visible.pdf" "$demo/wine/stamp.png"
}
sign_pdfs_wine
cmp -s "$demo/native/uozi/delivery.txt" "$demo/wine/uozi/delivery.txt" &&
  echo "   the protocols of both builds are identical"
echo "== outputs are in build/demo/native and build/demo/wine"
