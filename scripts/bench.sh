#!/usr/bin/env bash
# Builds the bench tree and measures, in one run on this machine:
#   - SHA-1/256/512 throughput of the hash façade over a 256 MB file against `openssl dgst` on the same file
#     (goal: ratio >= 0.9);
#   - RSA-2048 signing through TElRSAPublicKeyCrypto against one raw libgcrypt call (goal: overhead < 10%);
#   - a detached signature of SIZE_MB and of 3 GB against `openssl cms -sign` (goal: time <= 1.0 x, peak <= 64 MB);
#   - verification of the 3 GB detached signature against `openssl cms -verify -binary` (goal: time <= 1.0 x);
#   - the XML signing road through the CLI against xmlsec1 --sign on documents of XML_MB (default "50 500") MB with an
#     equivalent template (goal: time <= 0.5 x, peak memory <= 3 x the file);
#   - verify of that signed 100 MB PDF against pdfsig on the same file (goal: time <= 1.0 x, peak memory <= 64 MB);
#   - is-signed of a 200 MB PDF of 20 000 pages against `qpdf --check` on the same file (goal: ratio <= 0.2, peak
#     memory <= 64 MB whatever the file size).
#   - a certification of a PDF of 300 000 pages and an approval of one of 10^6 objects against `qpdf --check` on
#     the same file (goal: time <= 1.0 x, peak memory <= 128 MB);
#   - an invisible PDF signature of a 100 MB PDF against `pdfsig -add-signature` with the same key in an NSS
#     database (goal: time <= 1.0 x pdfsig, peak memory <= 64 MB whatever the file size).
# It reports; it never fails on a timing. Usage: scripts/bench.sh [SIZE_MB] (default 256).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${1:-256}
"$top/scripts/build.sh" bench >/dev/null
bin="$top/build/bench/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data.bin"
head -c $((size_mb * 1024 * 1024)) /dev/zero |
  openssl enc -aes-128-ctr -K 000102030405060708090A0B0C0D0E0F -iv 00000000000000000000000000000000 >"$data"
cat "$data" >/dev/null  # into the page cache, as for both contenders below

best_openssl() {  # seconds of the fastest of three runs
  local best="" t
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT=%R; time openssl dgst -"$1" "$data" >/dev/null; } 2>&1 )
    if [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

echo "== hash throughput over ${size_mb} MB (MB/s; ratio = facade / openssl, goal >= 0.9)"
"$bin/zs_hash_bench" "$data" 3 2>/dev/null >"$work/hash.txt"
printf '%-7s %12s %12s %12s %12s %8s\n' digest facade-file facade-mem gcrypt-mem openssl ratio
for d in SHA1 SHA256 SHA512; do
  stream=$(awk -v d="$d" '$2 == d && $3 == "facade-stream" { print $4 }' "$work/hash.txt")
  mem=$(awk -v d="$d" '$2 == d && $3 == "facade-memory" { print $5 }' "$work/hash.txt")
  raw=$(awk -v d="$d" '$2 == d && $3 == "gcrypt-memory" { print $5 }' "$work/hash.txt")
  o=$(best_openssl "$(tr A-Z a-z <<<"$d")")
  awk -v d="$d" -v s="$stream" -v m="$mem" -v g="$raw" -v o="$o" -v mb="$size_mb" 'BEGIN {
    bytes = mb * 1048576; fs = bytes / s / 1e6; os = (o > 0 ? bytes / o / 1e6 : 0);
    printf "%-7s %12.1f %12.1f %12.1f %12.1f %8.2f\n", d, fs, m, g, os, (os > 0 ? fs / os : 0) }'
done

echo "== RSA-2048 signature of a SHA-256 digest (ms per signature; goal: overhead < 10%)"
"$bin/zs_rsa_bench" 50 5 2>/dev/null | awk '$2 == "overhead" { printf "overhead of the facade: %s%%\n", $3; next }
  { printf "%-40s %8s\n", $2, $3 }'

# The signing roads through the CLI (the exports, as the host calls them), against their peers on the same data.
cli="$top/build/bench/bin/zelvarsign"
measure="python3 $top/bench/measure.py"
pfx="$top/examples/demo-signer.pfx"
pass="$top/examples/demo-password.txt"
openssl pkcs12 -legacy -in "$pfx" -passin file:"$pass" -nokeys -clcerts -out "$work/signer.crt" 2>/dev/null
openssl pkcs12 -legacy -in "$pfx" -passin file:"$pass" -nocerts -nodes 2>/dev/null | openssl pkey -out "$work/signer.key"
best_of_three() {  # prints "SECONDS PEAK_KB" of the fastest of three runs
  local best="" line
  for _ in 1 2 3; do
    line=$($measure "$@")
    if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

# The document is read in chunks and never held: peak memory must not grow with its size. The 3 GB document is
# sparse (read from the page cache's zero pages by both contenders alike).
detached_bench() {  # detached_bench LABEL FILE
  local ours theirs
  ours=$(best_of_three "$cli" sign-detached "$2" --cert "$pfx" --password-file "$pass" --hash sha256)
  theirs=$(best_of_three openssl cms -sign -binary -outform DER -md sha256 -in "$2" -signer "$work/signer.crt" \
    -inkey "$work/signer.key" -out "$work/openssl.p7s")
  awk -v o="$ours" -v t="$theirs" -v l="$1" 'BEGIN {
    split(o, a, " "); split(t, b, " ");
    printf "%-7s zelvarsign %7.3f s %7.1f MB peak | openssl cms %7.3f s %7.1f MB peak | time ratio %.2f\n",
           l, a[1], a[2] / 1024, b[1], b[2] / 1024, a[1] / b[1] }'
}
echo "== detached SHA-256 signature (goal: time <= 1.0 x openssl cms -sign, peak memory <= 64 MB at any size)"
detached_bench "${size_mb} MB" "$data"
truncate -s 3G "$work/big.bin"
cat "$work/big.bin" >/dev/null
detached_bench "3 GB" "$work/big.bin"
# Verification of the same 3 GB detached signature: zelvarsign verify (path, revocation: the demo certificates
# name no source) against openssl cms -verify -binary (goal: time <= 1.0 x, peak memory <= 64 MB).
ours=$(best_of_three "$cli" verify "$work/big.bin.p7s" --trust "$top/examples/demo-ca.crt" --offline)
theirs=$(best_of_three openssl cms -verify -binary -inform DER -in "$work/big.bin.p7s" -content "$work/big.bin" \
  -CAfile "$top/examples/demo-ca.crt" -purpose any -out /dev/null)
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "== verify 3 GB detached: zelvarsign %7.3f s %7.1f MB peak | openssl cms -verify %7.3f s %7.1f MB peak | time ratio %.2f (goal <= 1.0)\n",
         a[1], a[2] / 1024, b[1], b[2] / 1024, a[1] / b[1] }'
rm -f "$work/big.bin" "$work/big.bin.p7s"

echo "== UOZI protocol over 1000 files of 1 MB (goal: time <= 1.1 x sha512sum)"
mkdir -p "$work/uozi"
{ printf 'benchmark\r\n----\r\n'; for i in $(seq 1 1000); do printf 'f%04d.bin\r\n' "$i"; done; } >"$work/uozi/list.dat"
head -c $((1000 * 1024 * 1024)) "$data" 2>/dev/null | split -b 1048576 -d -a 4 --additional-suffix=.bin - "$work/uozi/g"
i=1; for f in "$work"/uozi/g*.bin; do mv "$f" "$(printf '%s/uozi/f%04d.bin' "$work" "$i")"; i=$((i + 1)); done
while ((i <= 1000)); do head -c 1048576 "$data" >"$(printf '%s/uozi/f%04d.bin' "$work" "$i")"; i=$((i + 1)); done
cat "$work"/uozi/*.bin >/dev/null
ours=$(best_of_three "$cli" sign-uozi "$work/uozi/list.dat" --cert "$pfx" --password-file "$pass")
theirs=$(cd "$work/uozi" && best_of_three sh -c 'sha512sum f*.bin')
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "zelvarsign sign-uozi %7.3f s | sha512sum %7.3f s | time ratio %.2f\n", a[1], b[1], a[1] / b[1] }'

# The XML reader, writer and canonicalizer (scripts/bench_xml.sh), with the bench tree's CLI.
ZS_BENCH_CLI="$cli" "$top/scripts/bench_xml.sh" 50
ZS_BENCH_CLI="$cli" "$top/scripts/bench_xml.sh" 500

# The XML signing road at both sizes of the XML goals (XML_MB="50" for one).
for xml_mb in ${XML_MB:-50 500}; do
  echo "== enveloped RSA-SHA256 XML signature of a $xml_mb MB document (goal: time <= 0.5 x xmlsec1, peak memory <= 3 x file)"
  python3 - "$work/big.xml" "$xml_mb" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
with open(path, "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<katastr xmlns="urn:zelvar:bench" xmlns:p="urn:zelvar:parcela">\n')
    i = 0
    while f.tell() < mb * 1024 * 1024:
        f.write(f'  <p:parcela cislo="{i}/1" vymera="{i % 9973}" druh="orna"><p:vlastnik podil="1/2">Jiří Žlutý {i}</p:vlastnik>'
                f'<poznamka>řádek &amp; text {i}</poznamka></p:parcela>\n')
        i += 1
    f.write('</katastr>\n')
PY
  # xmlsec1's template: the same document with an empty enveloped signature (same methods, same key) at the end.
  python3 - "$work/big.xml" "$work/template.xml" <<'PY'
import sys
src, dst = sys.argv[1], sys.argv[2]
data = open(src, encoding="utf-8").read()
tmpl = ('<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>'
        '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
        '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
        '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
        '</ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/>'
        '</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:KeyValue/></ds:KeyInfo></ds:Signature>')
open(dst, "w", encoding="utf-8").write(data.replace("</katastr>", tmpl + "</katastr>"))
PY
  cat "$work/big.xml" "$work/template.xml" >/dev/null
  ours=$(best_of_three "$cli" sign-xml "$work/big.xml" --out "$work/big.signed.xml" --cert "$work/signer.key" \
    --password-file /dev/null)
  theirs=$(best_of_three xmlsec1 --sign --privkey-pem "$work/signer.key" --output "$work/big.xmlsec.xml" "$work/template.xml")
  xmlsec1 --verify "$work/big.signed.xml" >/dev/null 2>&1 && echo "xmlsec1 verifies our signature of the document"
  awk -v o="$ours" -v t="$theirs" -v mb="$xml_mb" 'BEGIN {
    split(o, a, " "); split(t, b, " "); file_kb = mb * 1024;
    printf "zelvarsign %7.3f s %8d kB peak | xmlsec1 --sign %7.3f s %8d kB peak\n", a[1], a[2], b[1], b[2];
    printf "time ratio %.2f, peak memory / file size %.2f\n", a[1] / b[1], a[2] / file_kb }'
  rm -f "$work/big.xml" "$work/template.xml" "$work/big.signed.xml" "$work/big.xmlsec.xml"
done
echo "== invisible PDF signature of a 100 MB PDF (goal: time <= 1.0 x pdfsig -add-signature, peak memory <= 64 MB)"
python3 "$top/bench/make_big_pdf.py" "$work/sign.pdf" 100
nss="$work/nssdb"
mkdir -p "$nss"
certutil -N -d "sql:$nss" --empty-password
printf '%s' "$(cat "$pass")" >"$work/pk12.pass"
pk12util -i "$pfx" -d "sql:$nss" -w "$work/pk12.pass" -K "" >/dev/null 2>&1
nick=$(certutil -L -d "sql:$nss" | awk -F'  +' 'NR > 4 && $2 ~ /u/ { print $1; exit }')
cat "$work/sign.pdf" >/dev/null
ours=$(best_of_three "$cli" sign-pdf "$work/sign.pdf" --out "$work/big-ours.pdf" --invisible --cert "$pfx" \
  --password-file "$pass")
theirs=$(best_of_three sh -c "rm -f '$work/big-pdfsig.pdf'; pdfsig -add-signature -nssdir 'sql:$nss' -nick '$nick' \
  '$work/sign.pdf' '$work/big-pdfsig.pdf' >/dev/null")
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "zelvarsign sign-pdf %7.3f s %8d kB peak | pdfsig -add-signature %7.3f s %8d kB peak\n", a[1], a[2], b[1], b[2];
  printf "time ratio %.2f, peak memory %.1f MB\n", a[1] / b[1], a[2] / 1024 }'

echo "== verify of the signed 100 MB PDF (goal: time <= 1.0 x pdfsig on the same file, peak memory <= 64 MB)"
certutil -A -d "sql:$nss" -n demo-ca -t "CT,C,C" -i "$top/examples/demo-ca.crt" >/dev/null 2>&1 || true
ours=$(best_of_three "$cli" verify "$work/big-ours.pdf" --offline --trust "$top/examples/demo-ca.crt")
theirs=$(best_of_three sh -c "pdfsig -nssdir 'sql:$nss' '$work/big-ours.pdf' >/dev/null")
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "zelvarsign verify %7.3f s %8d kB peak | pdfsig %7.3f s %8d kB peak\n", a[1], a[2], b[1], b[2];
  printf "time ratio %.2f, peak memory %.1f MB\n", a[1] / b[1], a[2] / 1024 }'

echo "== is-signed of a 200 MB PDF of 20 000 pages (goal: time <= 0.2 x qpdf --check, peak memory <= 64 MB)"
python3 "$top/bench/make_bench_pdf.py" "$work/big.pdf" 20000 200
cat "$work/big.pdf" >/dev/null
ours=$(best_of_three "$cli" is-signed "$work/big.pdf")
theirs=$(best_of_three qpdf --check "$work/big.pdf")
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "zelvarsign is-signed %7.3f s %8d kB peak | qpdf --check %7.3f s %8d kB peak\n", a[1], a[2], b[1], b[2];
  printf "time ratio %.3f, peak memory %.1f MB\n", a[1] / b[1], a[2] / 1024 }'

# Signing memory must not grow with the file beyond a compact object table: a certification of 300 000 pages and
# an approval of 10^6 objects (500 000 pages with their contents), each against qpdf --check of the same file.
echo "== certification of 300 000 pages, approval of 10^6 objects (goal: time <= 1.0 x qpdf --check, peak <= 128 MB)"
python3 "$top/bench/make_bench_pdf.py" "$work/pages.pdf" 300000 40 unsigned
python3 "$top/bench/make_bench_pdf.py" "$work/objects.pdf" 500000 50 unsigned
for road in "pages.pdf --certify" "objects.pdf --invisible"; do
  file=${road%% *}
  cat "$work/$file" >/dev/null
  ours=$(best_of_three "$cli" sign-pdf "$work/$file" --out "$work/signed-$file" ${road#* } --cert "$pfx" \
    --password-file "$pass")
  theirs=$(best_of_three qpdf --check "$work/$file")
  awk -v o="$ours" -v t="$theirs" -v l="$road" 'BEGIN { split(o, a, " "); split(t, b, " ");
    printf "%-24s zelvarsign sign-pdf %7.3f s %8d kB peak | qpdf --check %7.3f s %8d kB peak\n", l, a[1], a[2], b[1], b[2];
    printf "time ratio %.2f, peak memory %.1f MB\n", a[1] / b[1], a[2] / 1024 }'
  rm -f "$work/signed-$file"
done
