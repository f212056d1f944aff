#!/usr/bin/env bash
# Sets everything up, builds the native and the Windows trees, and signs the bundled samples with the bundled demo
# certificate through the CLI (which calls the plug-in's exports as the host does): natively and under Wine.
# Outputs: build/demo/native/ and build/demo/wine/ (sample-document.txt.p7s, uozi/delivery.txt and its .p7s,
# sample-invoice.signed.xml, checked by xmlsec1).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh native mingw

demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo/native" "$demo/wine"
cp -r examples/sample-document.txt examples/sample-invoice.xml examples/uozi "$demo/native/"
cp -r examples/sample-document.txt examples/sample-invoice.xml examples/uozi "$demo/wine/"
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
echo "   protocol build/demo/native/uozi/delivery.txt:"
iconv -f windows-1250 -t utf-8 "$demo/native/uozi/delivery.txt" | sed 's/^/     /'

echo "== Windows (ZelvarSigner.dll under Wine)"
wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine.XXXXXX")
export WINEPREFIX=$wine_tmp/prefix
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$wine_tmp"' EXIT
wrun() { scripts/wine-run.sh "$@" 2>/dev/null; }
w() { WINEPREFIX=$WINEPREFIX winepath -w "$1" 2>/dev/null; }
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
cmp -s "$demo/native/uozi/delivery.txt" "$demo/wine/uozi/delivery.txt" &&
  echo "   the protocols of both builds are identical"
echo "== outputs are in build/demo/native and build/demo/wine"
