#!/usr/bin/env bash
# zelvarsign verify over detached signatures and UOZI deliveries: the library's own outputs against the demo CA,
# tampered copies, openssl's signatures (with and without signed attributes, RSA, RSA-PSS, ECDSA), time stamps
# made by openssl ts, and a test PKI whose certificates name an OCSP responder (openssl ocsp) and a CRL server
# (python http.server), both on 127.0.0.1. Every verdict is also compared with openssl cms -verify where openssl
# judges the same point.
# Usage: cli_verify.sh EXAMPLES_DIR CLI...   (CLI may be "wine-run.sh zelvarsign.exe": then WinInet asks the
# same responders, and CryptoAPI's Root store is checked as the anchors without --trust)
set -uo pipefail
examples=${1:?usage: cli_verify.sh EXAMPLES_DIR CLI...}
shift
cli=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-verify.XXXXXX")
pids=()
cleanup() {
  # Only servers still running: openssl ocsp ends by itself after -nrequest answers, and a number that has been
  # given to another process since (process numbers wrap quickly on a busy machine) must never be signalled.
  local running
  running=$(jobs -pr)
  for p in "${pids[@]}"; do grep -qx "$p" <<<"$running" && kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0 passed=0
fail() {
  echo "FAILED: $*"
  failed=$((failed + 1))
  [[ -z "${ZS_VERIFY_DEBUG:-}" || ! -f out.txt ]] || cat out.txt err.txt
}
wine=0
if [[ "${cli[0]}" == *wine-run.sh ]]; then wine=1; p() { "${cli[0]}" winepath -w "$1" 2>/dev/null; }; else p() { printf '%s' "$1"; }; fi
cd "$work"
q() { "$@" >/dev/null 2>&1; }

# expect STATUS TEXT -- FILE [OPTIONS]: exit status and a text of the report (or of standard error).
expect() {
  local status=$1 text=$2
  shift 3
  local args=() a
  for a in "$@"; do
    if [[ -e "$a" && "$a" == /* ]]; then args+=("$(p "$a")"); else args+=("$a"); fi
  done
  "${cli[@]}" verify "${args[@]}" >out.txt 2>err.txt
  local rc=$?
  if ((rc != status)); then
    fail "exit status $rc, not $status: verify $* :: $(grep -m3 -E 'reason|INVALID|INDETERMINATE|zelvarsign' out.txt err.txt | tr '\n' ' ')"
    return
  fi
  if [[ -n "$text" ]] && ! grep -qF -- "$text" out.txt err.txt; then
    fail "no '$text' in the report: verify $* :: $(grep -m4 -E 'reason|note' out.txt | tr '\n' ' ')"
    return
  fi
  passed=$((passed + 1))
}

# openssl's verdict on a detached signature: 0 verified, 1 not.
ossl_verify() {  # ossl_verify P7S CONTENT CAFILE
  openssl cms -verify -binary -inform DER -in "$1" -content "$2" -CAfile "$3" -purpose any -out /dev/null >/dev/null 2>&1
}
agree() {  # agree OPENSSL_STATUS(0|1) ZS_STATUS P7S CONTENT CA: our exit status against openssl's verdict
  local ours=$2
  if { (($1 == 0)) && ((ours != 0)); } || { (($1 != 0)) && ((ours == 0)); }; then fail "openssl and verify disagree on $3"; fi
}

##### 1. The library's own outputs against the demo CA.
demo_ca=$examples/demo-ca.crt
printf 'Geometrický plán 1234/2026\r\n' >plan.txt
"${cli[@]}" sign-detached "$(p "$work/plan.txt")" --cert "$(p "$examples/demo-signer.pfx")" \
  --password-file "$(p "$examples/demo-password.txt")" >/dev/null 2>&1 || fail "sign-detached failed"
expect 0 "detached CMS: VALID" -- "$work/plan.txt.p7s" --trust "$demo_ca"
expect 0 "no revocation source" -- "$work/plan.txt.p7s" --trust "$demo_ca"
# The document named in place of its signature, and the content named explicitly.
expect 0 "VALID" -- "$work/plan.txt" --trust "$demo_ca"
cp plan.txt other-name.bin
expect 0 "VALID" -- "$work/plan.txt.p7s" --trust "$demo_ca" --content "$work/other-name.bin"
expect 0 '"verdict":"VALID"' -- "$work/plan.txt.p7s" --trust "$demo_ca" --json
q openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt -subj "/CN=Some Other CA" -days 30
# The JSON form parses, and says what the text says.
"${cli[@]}" verify "$(p "$work/plan.txt.p7s")" "$(p "$work/plan.txt.p7s")" --trust "$(p "$demo_ca")" --json >report.json 2>/dev/null
python3 -c 'import json,sys; r=json.load(open("report.json")); assert len(r)==2 and r[0]["verdict"]=="VALID" and r[0]["signatures"][0]["path"]["certificates"][0]["revocation"]=="no revocation source", r' ||
  fail "the JSON report does not parse or says something else"
# The document is missing: nothing proves the signature good or bad.
mkdir -p nodoc && cp plan.txt.p7s nodoc/
expect 3 "the signed document plan.txt was not found" -- "$work/nodoc/plan.txt.p7s" --trust "$demo_ca"
# Revocation required: the demo certificates name no source, so the verdict cannot be VALID.
expect 3 "no revocation source (revocation required)" -- "$work/plan.txt.p7s" --trust "$demo_ca" --require-revocation
# No anchor given: the demo CA is in no system store.
expect 3 "no path to a trust anchor" -- "$work/plan.txt.p7s" --trust "$work/other-ca.crt"
ossl_verify plan.txt.p7s plan.txt "$demo_ca"; o=$?
"${cli[@]}" verify "$(p "$work/plan.txt.p7s")" --trust "$(p "$demo_ca")" >/dev/null 2>&1; agree $o $? plan.txt.p7s

# Tampered copies: one byte of the content, of the signature value, of the certificate.
mkdir -p t1 t2 t3
cp plan.txt plan.txt.p7s t1/ && printf 'X' | dd of=t1/plan.txt bs=1 seek=3 conv=notrunc 2>/dev/null
expect 1 "the content or the signature was changed" -- "$work/t1/plan.txt.p7s" --trust "$demo_ca"
ossl_verify t1/plan.txt.p7s t1/plan.txt "$demo_ca"; o=$?
"${cli[@]}" verify "$(p "$work/t1/plan.txt.p7s")" --trust "$(p "$demo_ca")" >/dev/null 2>&1; agree $o $? t1
# The signature value is the last OCTET STRING: its last byte is the file's last byte.
cp plan.txt plan.txt.p7s t2/
flip() {  # flip FILE OFFSET: one byte changed
  local b
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $(((b ^ 0x41) & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
sigval=$(openssl asn1parse -inform DER -in t2/plan.txt.p7s | grep 'OCTET STRING' | tail -1 | sed -E 's/^ *([0-9]+):d=[0-9]+ +hl=([0-9]+).*/\1 \2/')
read -r soff shl <<<"$sigval"
flip t2/plan.txt.p7s $((soff + shl + 10))
expect 1 "signature value does not verify" -- "$work/t2/plan.txt.p7s" --trust "$demo_ca"
# A byte inside the signer certificate's signature (the certificate no longer chains to the CA).
cp plan.txt plan.txt.p7s t3/
openssl cms -verify -noverify -binary -inform DER -in plan.txt.p7s -content plan.txt -signer signer.pem -out /dev/null 2>/dev/null
der_cert=$(openssl x509 -in signer.pem -outform DER | od -An -tx1 -v | tr -d ' \n')
p7hex=$(od -An -tx1 -v t2/../plan.txt.p7s | tr -d ' \n')
prefix=${p7hex%%"$der_cert"*}
if [[ "$prefix" != "$p7hex" ]]; then
  off=$(((${#prefix} + ${#der_cert}) / 2 - 5))
  flip t3/plan.txt.p7s $off
  expect 3 "no path to a trust anchor" -- "$work/t3/plan.txt.p7s" --trust "$demo_ca"
else
  fail "the signer certificate was not found in plan.txt.p7s"
fi

# A time stamp over the whole .p7s (openssl ts as the TSA), and one over other data.
cat >tsa.cnf <<'EOC'
[tsa]
default_tsa = t
[t]
serial = ./tsaserial
signer_cert = ./tsa.crt
signer_key = ./tsa.key
default_policy = 1.2.3.4.1
digests = sha256, sha512
signer_digest = sha256
ess_cert_id_alg = sha256
certs = ./tsa.crt
[ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
EOC
echo 01 >tsaserial
q openssl req -x509 -newkey rsa:2048 -nodes -keyout tsaca.key -out tsaca.crt -subj "/CN=Verify Test TSA CA" -days 3650 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
q openssl req -new -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Verify Test TSA"
q openssl x509 -req -in tsa.csr -CA tsaca.crt -CAkey tsaca.key -CAcreateserial -out tsa.crt -days 3650 -extfile tsa.cnf -extensions ext
mkdir -p ts
cp plan.txt plan.txt.p7s ts/
q openssl ts -query -data ts/plan.txt.p7s -sha256 -cert -out ts/q.tsq
q openssl ts -reply -config tsa.cnf -section t -queryfile ts/q.tsq -inkey tsa.key -signer tsa.crt -token_out -out ts/plan.txt.p7s.tsr
cat "$demo_ca" tsaca.crt >both.pem
expect 0 "time stamp over the whole plan.txt.p7s file" -- "$work/ts/plan.txt.p7s" --trust "$work/both.pem"
expect 0 "imprint: matches (SHA-256)" -- "$work/ts/plan.txt.p7s" --trust "$work/both.pem"
# The TSA not trusted: the time stamp and so the signature are INDETERMINATE.
expect 3 "TSA: no path to a trust anchor" -- "$work/ts/plan.txt.p7s" --trust "$demo_ca"
mkdir -p ts2
cp plan.txt plan.txt.p7s ts2/
q openssl ts -query -data plan.txt -sha256 -cert -out ts2/q.tsq
q openssl ts -reply -config tsa.cnf -section t -queryfile ts2/q.tsq -inkey tsa.key -signer tsa.crt -token_out -out ts2/plan.txt.p7s.tsr
expect 1 "the token is over other data" -- "$work/ts2/plan.txt.p7s" --trust "$work/both.pem"

# A signature time stamp inside the SignerInfo (id-aa-signatureTimeStampToken), over the signature value, as the
# PDF road makes it; and one over other data.
openssl cms -sign -binary -in plan.txt -signer signer.pem -inkey <(openssl pkcs12 -legacy -in "$examples/demo-signer.pfx" \
  -passin file:"$examples/demo-password.txt" -nocerts -nodes 2>/dev/null) -outform DER -out sts.p7s 2>/dev/null
python3 "$here/cms_add_timestamp.py" sigvalue sts.p7s sts.sig || fail "no signature value in sts.p7s"
for covered in sts.sig plan.txt; do
  q openssl ts -query -data "$covered" -sha256 -cert -out sts.tsq
  q openssl ts -reply -config tsa.cnf -section t -queryfile sts.tsq -inkey tsa.key -signer tsa.crt -token_out -out "sts-$covered.tsr"
  mkdir -p "sts-$covered" && cp plan.txt "sts-$covered/"
  python3 "$here/cms_add_timestamp.py" attach sts.p7s "sts-$covered.tsr" "sts-$covered/plan.txt.p7s" ||
    fail "could not attach a signature time stamp"
done
expect 0 "time stamp over the signature value: VALID" -- "$work/sts-sts.sig/plan.txt.p7s" --trust "$work/both.pem"
expect 1 "the time stamp's imprint is not the digest of the signature value" -- "$work/sts-plan.txt/plan.txt.p7s" --trust "$work/both.pem"
ossl_verify sts-sts.sig/plan.txt.p7s plan.txt "$demo_ca" || fail "openssl refused the signature with its time stamp attribute"

# openssl's PEM form of a detached signature.
mkdir -p pem && cp plan.txt pem/
openssl cms -cmsout -inform DER -in plan.txt.p7s -outform PEM -out pem/plan.txt.p7s 2>/dev/null
expect 0 "detached CMS: VALID" -- "$work/pem/plan.txt.p7s" --trust "$demo_ca"

# The UOZI delivery.
mkdir -p uozi
printf 'Zakázka 42\r\n----\r\nplan.dxf\r\nzprava.pdf\r\nchybi.txt;\r\n' >uozi/A.dat
printf 'DXF content\n' >uozi/plan.dxf
printf '%%PDF-1.4 fake\n' >uozi/zprava.pdf
"${cli[@]}" sign-uozi "$(p "$work/uozi/A.dat")" --cert "$(p "$examples/demo-signer.pfx")" \
  --password-file "$(p "$examples/demo-password.txt")" >/dev/null 2>&1 || fail "sign-uozi failed"
expect 0 "UOZI delivery: VALID" -- "$work/uozi/A.txt" --trust "$demo_ca"
expect 0 "2 listed file(s) checked" -- "$work/uozi/A.txt" --trust "$demo_ca"
printf 'extra\n' >uozi/extra.txt
expect 0 "unlisted: extra.txt" -- "$work/uozi/A.txt" --trust "$demo_ca"
printf 'DXF changed\n' >uozi/plan.dxf
expect 1 "changed: plan.dxf" -- "$work/uozi/A.txt" --trust "$demo_ca"
rm uozi/plan.dxf
expect 1 "missing: plan.dxf" -- "$work/uozi/A.txt" --trust "$demo_ca"
printf 'now here\n' >uozi/chybi.txt
expect 1 "not covered: chybi.txt" -- "$work/uozi/A.txt" --trust "$demo_ca"

# Usage errors and files of no known kind: exit status 2, nothing written.
expect 2 "unknown option --nope" -- "$work/plan.txt.p7s" --nope
printf 'plain text\n' >plain.txt
expect 2 "not a signed file of a known kind" -- "$work/plain.txt"
expect 2 "Cannot read" -- "$work/plan.txt.p7s" --trust "$work/does-not-exist.pem"

##### 2. openssl's signatures and a test PKI with OCSP and CRLs over plain http (libcurl natively, WinInet under
##### Wine).
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
ocsp_port=$(port)
crl_port=$(port)
hostile_port=$(port)
mkdir -p pki/newcerts www
touch pki/index.txt
echo 1000 >pki/serial
echo 1000 >pki/crlnumber
cat >pki/ca.cnf <<EOC
[ca]
default_ca = c
[c]
dir = ./pki
database = ./pki/index.txt
new_certs_dir = ./pki/newcerts
serial = ./pki/serial
crlnumber = ./pki/crlnumber
default_md = sha256
default_crl_days = 7
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[both]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$ocsp_port/
crlDistributionPoints = URI:http://127.0.0.1:$crl_port/ca.crl
[ocsponly]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$ocsp_port/
[crlonly]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
crlDistributionPoints = URI:http://127.0.0.1:$crl_port/ca.crl
[badusage]
basicConstraints = CA:FALSE
keyUsage = critical,keyEncipherment
[plain]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
[hostileloop]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
crlDistributionPoints = URI:http://127.0.0.1:$hostile_port/loop.crl
[hostilefile]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
crlDistributionPoints = URI:http://127.0.0.1:$hostile_port/file.crl, URI:file:///etc/passwd, URI:ftp://127.0.0.1/x.crl
[hostilebig]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
crlDistributionPoints = URI:http://127.0.0.1:$hostile_port/big.crl
[hostilegarbage]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$hostile_port/
[deadresponder]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$(port)/
EOC
q openssl req -x509 -newkey rsa:2048 -nodes -keyout pki/ca.key -out pki/ca.crt -subj "/CN=Verify Test CA" -days 3650 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
issue() {  # issue NAME SECTION KEYSPEC [START END]
  local name=$1 section=$2 keyspec=$3
  q openssl req -new -newkey "$keyspec" -nodes -keyout "pki/$name.key" -out "pki/$name.csr" -subj "/CN=$name"
  local dates=(-days 365)
  [[ $# -ge 5 ]] && dates=(-startdate "$4" -enddate "$5")
  q openssl ca -batch -config pki/ca.cnf -cert pki/ca.crt -keyfile pki/ca.key -in "pki/$name.csr" -out "pki/$name.crt" \
    -extensions "$section" "${dates[@]}" -notext
  [[ -s "pki/$name.crt" ]] || fail "could not issue $name"
}
issue good both rsa:2048
issue ocsprevoked ocsponly rsa:2048
issue crlrevoked crlonly rsa:2048
issue expired plain rsa:2048 20200101000000Z 20210101000000Z
issue future plain rsa:2048 20400101000000Z 20410101000000Z
issue badusage badusage rsa:2048
issue dead deadresponder rsa:2048
for h in loop file big garbage; do issue "hostile$h" "hostile$h" rsa:2048; done
q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out pki/ec.key
q openssl req -new -key pki/ec.key -out pki/ec.csr -subj "/CN=ec"
q openssl ca -batch -config pki/ca.cnf -cert pki/ca.crt -keyfile pki/ca.key -in pki/ec.csr -out pki/ec.crt -extensions both -days 365 -notext
q openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out pki/pss.key
q openssl req -new -key pki/pss.key -out pki/pss.csr -subj "/CN=pss"
q openssl ca -batch -config pki/ca.cnf -cert pki/ca.crt -keyfile pki/ca.key -in pki/pss.csr -out pki/pss.crt -extensions both -days 365 -notext
q openssl ca -config pki/ca.cnf -cert pki/ca.crt -keyfile pki/ca.key -revoke pki/ocsprevoked.crt
q openssl ca -config pki/ca.cnf -cert pki/ca.crt -keyfile pki/ca.key -revoke pki/crlrevoked.crt
q openssl ca -config pki/ca.cnf -cert pki/ca.crt -keyfile pki/ca.key -gencrl -out www/ca.pem
openssl crl -in www/ca.pem -outform DER -out www/ca.crl 2>/dev/null
openssl ocsp -index pki/index.txt -port "$ocsp_port" -rsigner pki/ca.crt -rkey pki/ca.key -CA pki/ca.crt \
  -nrequest 100 >ocsp.log 2>&1 &
pids+=($!)
(cd www && exec python3 -u -m http.server "$crl_port" --bind 127.0.0.1 >../http.log 2>&1) &
pids+=($!)
python3 -u "$here/hostile_http.py" "$hostile_port" >hostile.log 2>&1 &
pids+=($!)
# Ready when all say so (an empty probe connection would leave openssl ocsp spinning on it).
for _ in $(seq 100); do
  grep -q "waiting for OCSP client connections" ocsp.log 2>/dev/null && grep -q "Serving HTTP" http.log 2>/dev/null &&
    grep -q "Serving HTTP" hostile.log 2>/dev/null && break
  sleep 0.1
done

printf 'document\n' >doc.bin
osign() {  # osign NAME OUT [extra cms options]: a detached signature by openssl cms
  local name=$1 out=$2
  shift 2
  openssl cms -sign -binary -in doc.bin -signer "pki/$name.crt" -inkey "pki/$name.key" -outform DER -out "$out" "$@" 2>/dev/null ||
    fail "openssl cms -sign $name $*"
}
ca=$work/pki/ca.crt
osign good good.p7s
expect 0 "revocation: good (OCSP http://127.0.0.1:$ocsp_port/)" -- "$work/good.p7s" --trust "$ca" --content "$work/doc.bin"
# The nonce road (POST with a nonce extension) gives the same answer.
expect 0 "revocation: good" -- "$work/good.p7s" --trust "$ca" --content "$work/doc.bin" --ocsp-nonce
# An enveloping signature carries its content: the file beside it does not count.
osign good doc.bin.p7s -nodetach
expect 0 "the content inside the signature" -- "$work/doc.bin.p7s" --trust "$ca"
mkdir -p env && cp doc.bin.p7s env/ && printf 'other\n' >env/doc.bin
expect 0 "detached CMS: VALID" -- "$work/env/doc.bin.p7s" --trust "$ca"
osign good good-noattr.p7s -noattr
expect 0 "no signed attributes" -- "$work/good-noattr.p7s" --trust "$ca" --content "$work/doc.bin"
osign ec ec.p7s -md sha384
expect 0 "ECDSA with SHA-384" -- "$work/ec.p7s" --trust "$ca" --content "$work/doc.bin"
# An RSA-PSS key (id-RSASSA-PSS certificate): openssl 3.0 signs with PSS but names rsaEncryption in the
# SignerInfo; neither openssl nor we accept that value as PKCS#1 v1.5 (openssl: "illegal or unsupported padding
# mode"), so both call it invalid.
osign pss pss.p7s
expect 1 "signature value does not verify" -- "$work/pss.p7s" --trust "$ca" --content "$work/doc.bin"
osign good pss-good.p7s -keyopt rsa_padding_mode:pss
expect 0 "RSASSA-PSS" -- "$work/pss-good.p7s" --trust "$ca" --content "$work/doc.bin"
osign ocsprevoked ocsprevoked.p7s
expect 1 "revocation: revoked (OCSP" -- "$work/ocsprevoked.p7s" --trust "$ca" --content "$work/doc.bin"
osign crlrevoked crlrevoked.p7s
expect 1 "revocation: revoked (CRL http://127.0.0.1:$crl_port/ca.crl)" -- "$work/crlrevoked.p7s" --trust "$ca" --content "$work/doc.bin"
# Offline: the network is not asked; a --crl file decides, else the status is unknown.
expect 3 "revocation: unknown" -- "$work/crlrevoked.p7s" --trust "$ca" --content "$work/doc.bin" --offline
expect 1 "revocation: revoked (CRL file" -- "$work/crlrevoked.p7s" --trust "$ca" --content "$work/doc.bin" --offline --crl "$work/www/ca.pem"
expect 0 "revocation: good (CRL file" -- "$work/good.p7s" --trust "$ca" --content "$work/doc.bin" --offline --crl "$work/www/ca.crl"
osign expired expired.p7s
expect 1 "expired at" -- "$work/expired.p7s" --trust "$ca" --content "$work/doc.bin"
osign future future.p7s
expect 1 "not yet valid at" -- "$work/future.p7s" --trust "$ca" --content "$work/doc.bin"
osign badusage badusage.p7s
expect 1 "key usage allows neither digitalSignature nor nonRepudiation" -- "$work/badusage.p7s" --trust "$ca" --content "$work/doc.bin"
# A responder that does not answer: the status is unknown, the run ends.
osign dead dead.p7s
expect 3 "revocation: unknown" -- "$work/dead.p7s" --trust "$ca" --content "$work/doc.bin"
# Misbehaving revocation servers: a redirect loop, a redirect to a file: URL (and a certificate naming file: and
# ftp: addresses, which are never asked), an 11 MB answer, garbage for OCSP. Each ends quickly as "unknown".
for h in loop file big garbage; do osign "hostile$h" "hostile$h.p7s"; done
expect 3 "too many redirects (at most 5)" -- "$work/hostileloop.p7s" --trust "$ca" --content "$work/doc.bin"
expect 3 "redirected to a URL that is not http or https" -- "$work/hostilefile.p7s" --trust "$ca" --content "$work/doc.bin"
grep -q "file:///etc/passwd\|ftp://" out.txt && fail "a file: or ftp: address was asked"
expect 3 "answer larger than 10485760 bytes" -- "$work/hostilebig.p7s" --trust "$ca" --content "$work/doc.bin"
expect 3 "malformed OCSP response" -- "$work/hostilegarbage.p7s" --trust "$ca" --content "$work/doc.bin"
# Untrusted signer: its CA is not an anchor; the signature's own embedded root never is one either.
osign good untrusted.p7s -certfile pki/ca.crt
expect 3 "which is not a trust anchor" -- "$work/untrusted.p7s" --trust "$demo_ca" --content "$work/doc.bin"
# openssl's verdicts on the same files (openssl checks no revocation without -crl_check, so the revoked ones
# are VALID to it and left out; the expired and not-yet-valid ones it rejects at the current time as we do).
for f in good good-noattr ec pss pss-good expired future; do
  ossl_verify "$f.p7s" doc.bin "$ca"; o=$?
  "${cli[@]}" verify "$f.p7s" --trust "$ca" --content doc.bin >/dev/null 2>&1; agree $o $? "$f.p7s"
done
# A changed document against openssl's signature with signed attributes: the messageDigest says so.
printf 'documenT\n' >doc2.bin
expect 1 "the content was changed" -- "$work/good.p7s" --trust "$ca" --content "$work/doc2.bin"

##### 3. Windows: without --trust the anchors are CryptoAPI's Root stores (the demo CA added to this prefix's).
if ((wine == 1)) && [[ -n "${ZS_ADD_ROOT:-}" ]]; then
  openssl x509 -in "$demo_ca" -outform DER -out demo-ca.der
  "${cli[0]}" "$ZS_ADD_ROOT" "$(p "$work/demo-ca.der")" >/dev/null 2>&1 || fail "the demo CA could not be added to Root"
  expect 0 "detached CMS: VALID" -- "$work/plan.txt.p7s"
fi

echo "$passed passed, $failed failed"
((failed == 0))
