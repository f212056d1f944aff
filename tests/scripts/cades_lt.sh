#!/usr/bin/env bash
# CAdES B-LT end to end: a test PKI made here with openssl (a root, an intermediate, a signer and a TSA whose
# certificates name an OCSP responder and a CRL server on 127.0.0.1), `openssl ocsp` as the responder, python's
# http.server for the CRLs and the test TSA (tests/servers/tsa_server.py over HTTPS) under this PKI's TSA
# certificate. The detached and the UOZI roads sign with --profile cades-b-lt; the outputs carry the paths and
# their revocation data (openssl cms -cmsout -print), openssl cms -verify accepts them and refuses a changed
# document, and `zelvarsign verify --offline` finds them VALID from what they carry once every server is stopped.
# A responder that is down at signing time fails the signature with 11008 naming the certificate and the URL.
# PAdES B-LT, B-LTA and `zelvarsign ltv` run on the same PKI and servers (pades_lt.inc.sh).
# --profile cades-b-lta adds the archive-time-stamp-v3: its imprint is recomputed by cms_parts.py (a DER walk of
# its own) and checked with openssl ts -verify, a changed document changes it.
# Usage: cades_lt.sh FIXTURE_DIR CLI...   (CLI may be "wine-run.sh zelvarsign.exe"); ZS_CADES_LT_KEEP: see the end
set -uo pipefail
fixtures=$(cd "${1:?usage: cades_lt.sh FIXTURE_DIR CLI...}" && pwd)
shift
cli=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-cades-lt.XXXXXX")
ocsp_pid='' crl_pid='' tsa_pid=''
# A server that has ended is not signalled: its process number may belong to another process by now.
stop() { [[ -n "$1" ]] && jobs -pr | grep -qx "$1" && kill "$1" 2>/dev/null; [[ -z "$1" ]] || wait "$1" 2>/dev/null; }
cleanup() {
  stop "$ocsp_pid"; stop "$crl_pid"; stop "$tsa_pid"
  declare -F pades_lt_store_end >/dev/null && pades_lt_store_end
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
cd "$work" || exit 1
q() { "$@" >/dev/null 2>&1; }
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

run() {  # run STATUS TEXT -- ARGS...: exit status and a text on stderr or stdout
  local status=$1 text=$2
  shift 3
  "${cli[@]}" "$@" >out.txt 2>err.txt
  local rc=$?
  ((rc == status)) || fail "exit status $rc, not $status: $* ($(cat err.txt out.txt | tr '\n' ' '))"
  [[ -z "$text" ]] || cat err.txt out.txt | grep -qF -- "$text" || fail "no '$text': $* ($(cat err.txt out.txt | tr '\n' ' '))"
}

##### The PKI: root -> intermediate -> signer, TSA. The intermediate names the root's CRL; the signer and the
##### TSA name the intermediate's OCSP responder and CRL.
ocsp_port=$(port)
crl_port=$(port)
base="http://127.0.0.1"
mkdir -p www
ca_dir() {  # ca_dir NAME: an openssl ca database
  mkdir -p "$1/newcerts"
  : >"$1/index.txt"
  echo 1000 >"$1/serial"
  echo 1000 >"$1/crlnumber"
  cat >"$1/ca.cnf" <<EOC
[ca]
default_ca = c
[c]
dir = ./$1
database = ./$1/index.txt
new_certs_dir = ./$1/newcerts
serial = ./$1/serial
crlnumber = ./$1/crlnumber
default_md = sha256
default_crl_days = 7
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[intermediate]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
crlDistributionPoints = URI:$base:$crl_port/root.crl
[signer]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
authorityInfoAccess = OCSP;URI:$base:$ocsp_port/
crlDistributionPoints = URI:$base:$crl_port/int.crl
[signeraia]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
authorityInfoAccess = OCSP;URI:$base:$ocsp_port/,caIssuers;URI:$base:$crl_port/int.cer
crlDistributionPoints = URI:$base:$crl_port/int.crl
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
authorityInfoAccess = OCSP;URI:$base:$ocsp_port/
crlDistributionPoints = URI:$base:$crl_port/int.crl
[stale]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
crlDistributionPoints = URI:$base:$crl_port/stale.crl
[bare]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
EOC
}
ca_dir root
ca_dir int
q openssl req -x509 -newkey rsa:2048 -nodes -keyout root/ca.key -out root.crt -subj "/CN=LT Test Root" -days 3650 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
issue() {  # issue CA CACERT NAME SECTION KEYSPEC
  q openssl req -new -newkey "$5" -nodes -keyout "$3.key" -out "$3.csr" -subj "/CN=LT Test $3"
  q openssl ca -batch -config "$1/ca.cnf" -cert "$2" -keyfile "$1/ca.key" -in "$3.csr" -out "$3.crt" \
    -extensions "$4" -days 365 -notext
  [[ -s "$3.crt" ]] || fail "could not issue $3"
}
issue root root.crt int intermediate rsa:2048
cp int.key int/ca.key
issue int int.crt signer signer ec:<(openssl ecparam -name prime256v1)
issue int int.crt tsa tsa rsa:2048
issue int int.crt bare bare rsa:2048
issue int int.crt aia signeraia rsa:2048
# The signer of the Windows store (under Wine, pades_lt.inc.sh): RSA, the only key Wine's PKCS#12 import makes; it
# names its issuer's address (caIssuers) too, since a store certificate brings no chain.
issue int int.crt store signeraia rsa:2048
openssl x509 -in store.crt -outform DER -out store.der
openssl x509 -in int.crt -outform DER -out www/int.cer
issue int int.crt revoked signer rsa:2048
q openssl ca -config int/ca.cnf -cert int.crt -keyfile int/ca.key -revoke revoked.crt
gencrl() { q openssl ca -config "$1/ca.cnf" -cert "$2" -keyfile "$1/ca.key" -gencrl -out "$1.pem" &&
  openssl crl -in "$1.pem" -outform DER -out "www/$1.crl" 2>/dev/null; }
gencrl root root.crt
gencrl int int.crt
# A CRL past its nextUpdate: what it says is no status at signing time.
issue int int.crt stale stale rsa:2048
q openssl ca -config int/ca.cnf -cert int.crt -keyfile int/ca.key -gencrl -crl_lastupdate 200101000000Z \
  -crl_nextupdate 200102000000Z -out stale.pem && openssl crl -in stale.pem -outform DER -out www/stale.crl 2>/dev/null
[[ -s www/stale.crl ]] || fail "could not make the stale CRL"
printf 'lt-heslo-1\n' >pass.txt
for n in signer bare revoked stale store; do
  q openssl pkcs12 -export -in "$n.crt" -inkey "$n.key" -certfile int.crt -out "$n.pfx" -passout file:pass.txt
done
# Without the chain: the intermediate comes from the signer's caIssuers address.
q openssl pkcs12 -export -in aia.crt -inkey aia.key -out aia.pfx -passout file:pass.txt
# The TSA: tsa_server.py reads its signer from tsa-tsa.* and puts tsa-ca2.crt into each token; the time-stamp road
# is HTTPS only, so the server takes the test servers' TLS identity (tsa-server.*, trusted through tsa-trust.pem
# natively and through the wine_root fixture under Wine).
mkdir -p tsafx tsastate
cp tsa.crt tsafx/tsa-tsa.crt && cp tsa.key tsafx/tsa-tsa.key && cp int.crt tsafx/tsa-ca2.crt
cp "$fixtures/tsa-server.crt" "$fixtures/tsa-server.key" tsafx/
export SSL_CERT_FILE=$fixtures/tsa-trust.pem

openssl ocsp -index int/index.txt -port "$ocsp_port" -rsigner int.crt -rkey int.key -CA int.crt \
  -nrequest 100 >ocsp.log 2>&1 &
ocsp_pid=$!
(cd www && exec python3 -u -m http.server "$crl_port" --bind 127.0.0.1 >../http.log 2>&1) &
crl_pid=$!
python3 -B "$here/../servers/tsa_server.py" --state tsastate --fixtures tsafx --name lt --cert server >tsa.log 2>&1 &
tsa_pid=$!
for _ in $(seq 150); do
  grep -q "waiting for OCSP client connections" ocsp.log 2>/dev/null && grep -q "Serving HTTP" http.log 2>/dev/null &&
    [[ -s tsastate/lt.port ]] && break
  sleep 0.1
done
[[ -s tsastate/lt.port ]] || { fail "the test TSA did not start ($(tr '\n' ' ' <tsa.log))"; exit 1; }
tsa_url="https://127.0.0.1:$(cat tsastate/lt.port)/ok"
export ZELVAR_LT_TRUST_ANCHORS=$work/root.crt

# The SignedData's certificates (subjects) and revocation choices ("crl" or the other format's OID), one a line.
carried() {  # carried CMS
  openssl cms -cmsout -print -inform DER -in "$1" | awk '
    /^ *signerInfos:/ { exit }
    /^ *certificates:/ { s = "cert" } /^ *crls:/ { s = "crl" }
    s == "cert" && /^ *subject:/ { sub(/^ *subject: */, ""); print "cert " $0 }
    s == "crl" && /^ *d\.crl:/ { print "crl" }
    s == "crl" && /otherRevInfoFormat:/ { sub(/.*otherRevInfoFormat: */, ""); sub(/.*\(/, ""); sub(/\).*/, ""); print "other " $0 }'
}
expect_lt() {  # expect_lt CMS DOC: the paths, their revocation data, openssl's verdicts
  local got want
  got=$(carried "$1" | sort | tr '\n' '|')
  # The signer and the TSA by OCSP (the intermediate's responder), the intermediate by the root's CRL.
  want="cert CN=LT Test Root|cert CN=LT Test int|cert CN=LT Test signer|cert CN=LT Test tsa|crl|other 1.3.6.1.5.5.7.16.2|other 1.3.6.1.5.5.7.16.2|"
  want=$(tr '|' '\n' <<<"$want" | sed '/^$/d' | sort | tr '\n' '|')
  [[ "$got" == "$want" ]] || fail "$1 carries '$got', not '$want'"
  # RFC 5652 5.1: another revocation format makes the SignedData version 5.
  openssl cms -cmsout -print -inform DER -in "$1" | grep -qE '^ *version: 5' || fail "$1: SignedData is not version 5"
  openssl cms -verify -binary -inform DER -in "$1" -content "$2" -CAfile root.crt -purpose any -out /dev/null \
    2>verify.txt || fail "openssl refused $1 ($(tr '\n' ' ' <verify.txt))"
  cp "$2" tampered && printf 'x' >>tampered
  openssl cms -verify -binary -inform DER -in "$1" -content tampered -CAfile root.crt -purpose any -out /dev/null \
    2>/dev/null && fail "openssl accepted $1 over a changed document"
}

##### Signing with every server up.
printf 'Geometrický plán 77/2026\r\n' >plan.txt
run 0 "" -- sign-detached plan.txt --cert signer.pfx --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
[[ -s plan.txt.p7s && -s plan.txt.p7s.tsr ]] || fail "no plan.txt.p7s and .tsr"
[[ -s plan.txt.p7s ]] && expect_lt plan.txt.p7s plan.txt

cp plan.txt aia.txt
run 0 "" -- sign-detached aia.txt --cert aia.pfx --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
carried aia.txt.p7s | grep -qx "cert CN=LT Test int" || fail "aia.txt.p7s: the intermediate from caIssuers is missing"

mkdir -p uozi
printf 'DXF\n' >uozi/plan.dxf
printf 'Zpráva\n' >uozi/zprava.txt
printf 'plan.dxf\r\nzprava.txt\r\n' >uozi/seznam
run 0 "" -- sign-uozi uozi/seznam --cert signer.pfx --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
[[ -s uozi/seznam.txt.p7s ]] && expect_lt uozi/seznam.txt.p7s uozi/seznam.txt

# B-LTA: the B-LT signature with an archive-time-stamp-v3 whose token carries the ats-hash-index-v3.
expect_lta() {  # expect_lta CMS DOC
  local imprint
  expect_lt "$1" "$2"
  openssl cms -cmsout -print -inform DER -in "$1" >printed.txt
  sed -n '/unsignedAttrs:/,$p' printed.txt | grep -qE "object: .*0\.4\.0\.1733\.2\.4" ||
    fail "$1: no archive-time-stamp-v3 among the unsigned attributes"
  imprint=$(python3 "$here/cms_parts.py" ats "$1" "$2" archive.tst) || { fail "$1: $imprint"; return; }
  openssl asn1parse -inform DER -in archive.tst | grep -qF ":0.4.0.19122.1.5" || fail "$1: no ats-hash-index-v3"
  openssl ts -verify -digest "$imprint" -in archive.tst -token_in -CAfile root.crt -untrusted int.crt \
    >verify.txt 2>&1 || fail "$1: openssl ts refused the archive time stamp ($(tr '\n' ' ' <verify.txt))"
  cp "$2" tampered && printf 'x' >>tampered
  imprint=$(python3 "$here/cms_parts.py" ats "$1" tampered archive.tst)
  openssl ts -verify -digest "$imprint" -in archive.tst -token_in -CAfile root.crt -untrusted int.crt >/dev/null 2>&1 &&
    fail "$1: the archive time stamp fits a changed document"
  # The .tsr is still made last, over the final signature file.
  openssl ts -verify -data "$1" -in "$1.tsr" -token_in -CAfile root.crt -untrusted int.crt >/dev/null 2>&1 ||
    fail "$1.tsr is not over the final signature"
}
cp plan.txt lta.txt
run 0 "" -- sign-detached lta.txt --cert signer.pfx --password-file pass.txt --profile cades-b-lta --tsa "$tsa_url"
[[ -s lta.txt.p7s ]] && expect_lta lta.txt.p7s lta.txt
# A time-stamp authority asked with SHA-1: the archive stamp is still made with SHA-256.
cp plan.txt lta-sha1.txt
run 0 "" -- sign-detached lta-sha1.txt --cert signer.pfx --password-file pass.txt --profile cades-b-lta \
  --tsa "$tsa_url" --tsa-hash sha1
[[ -s lta-sha1.txt.p7s ]] && expect_lta lta-sha1.txt.p7s lta-sha1.txt
mkdir -p uozi-lta && cp uozi/plan.dxf uozi/zprava.txt uozi/seznam uozi-lta/
run 0 "" -- sign-uozi uozi-lta/seznam --cert signer.pfx --password-file pass.txt --profile cades-b-lta --tsa "$tsa_url"
[[ -s uozi-lta/seznam.txt.p7s ]] && expect_lta uozi-lta/seznam.txt.p7s uozi-lta/seznam.txt
# PAdES B-LT, B-LTA and ltv on the same PKI (tests/scripts/pades_lt.inc.sh).
source "$here/pades_lt.inc.sh"
pades_lt_signing

# Refusals while the servers are up: no time stamp, no anchor the path reaches, a certificate without any
# revocation address, a revoked signer, a CRL past its nextUpdate. Nothing is written.
cp plan.txt refused.txt
run 1 "CmsProfile=cades-b-lt needs a time stamp" -- sign-detached refused.txt --cert signer.pfx \
  --password-file pass.txt --profile cades-b-lt
ZELVAR_LT_TRUST_ANCHORS='' run 1 "No path to a trust anchor" -- sign-detached refused.txt --cert signer.pfx \
  --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
run 1 "No revocation data for CN=LT Test bare: the certificate names no OCSP responder" -- sign-detached refused.txt \
  --cert bare.pfx --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
run 1 "CN=LT Test revoked is revoked (OCSP $base:$ocsp_port/)" -- sign-detached refused.txt --cert revoked.pfx \
  --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
run 1 "No revocation data for CN=LT Test stale: CRL $base:$crl_port/stale.crl: past its nextUpdate" -- sign-detached \
  refused.txt --cert stale.pfx --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
[[ -e refused.txt.p7s ]] && fail "a refused B-LT signature was written"

##### The responders down at signing time (the TSA still up): 11008 naming the certificate and the URLs.
stop "$ocsp_pid"; ocsp_pid=''
stop "$crl_pid"; crl_pid=''
run 1 "11008" -- sign-detached refused.txt --cert signer.pfx --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
grep -qF "No revocation data for CN=LT Test signer" err.txt out.txt || fail "the failure does not name the signer"
grep -qF "OCSP $base:$ocsp_port/" err.txt out.txt || fail "the failure does not name the OCSP URL"
grep -qF "CRL $base:$crl_port/int.crl" err.txt out.txt || fail "the failure does not name the CRL URL"
[[ -e refused.txt.p7s ]] && fail "a B-LT signature without its revocation data was written"
mkdir -p uozi-down && cp uozi/plan.dxf uozi/zprava.txt uozi/seznam uozi-down/
run 1 "No revocation data for CN=LT Test signer" -- sign-uozi uozi-down/seznam --cert signer.pfx \
  --password-file pass.txt --profile cades-b-lt --tsa "$tsa_url"
[[ -e uozi-down/seznam.txt || -e uozi-down/seznam.txt.p7s ]] && fail "a refused B-LT delivery left its protocol or signature"
pades_lt_responders_down

##### Every server stopped: the files alone make the verdict.
stop "$tsa_pid"; tsa_pid=''
for f in plan.txt.p7s uozi/seznam.txt lta.txt.p7s uozi-lta/seznam.txt; do
  run 0 "VALID" -- verify "$f" --offline --trust root.crt
  grep -qF "INDETERMINATE" out.txt && fail "verify --offline $f: $(grep -m3 -E 'reason|INDETERMINATE' out.txt | tr '\n' ' ')"
done
grep -qF "archive time stamp" <("${cli[@]}" verify lta.txt.p7s --offline --trust root.crt) ||
  fail "verify does not list the archive time stamp"
# An archive whose hash index was changed (the TSA's signature over the token still intact) is INVALID.
cp lta.txt lta-bad.txt && python3 "$here/cms_parts.py" ats-tamper lta.txt.p7s lta-bad.txt.p7s
run 1 "time stamp over the signature and its validation data (archive time stamp): INVALID" -- verify lta-bad.txt.p7s \
  --offline --trust root.crt
run 0 "revocation: good (OCSP response carried in the file)" -- verify plan.txt.p7s --offline --trust root.crt
grep -qF "revocation: good (CRL carried in the file)" out.txt || fail "the intermediate is not judged by its carried CRL"
pades_lt_offline
# A changed document is refused offline as well.
cp plan.txt changed.txt && cp plan.txt.p7s changed.txt.p7s && printf 'x' >>changed.txt
run 1 "" -- verify changed.txt.p7s --offline --trust root.crt

# ZS_CADES_LT_KEEP=DIR (the demo): the B-LT delivery and the detached signature kept with the root to verify them.
if [[ -n "${ZS_CADES_LT_KEEP:-}" ]] && ((failed == 0)); then
  mkdir -p "$ZS_CADES_LT_KEEP" && cp -r uozi root.crt plan.txt plan.txt.p7s plan.txt.p7s.tsr "$ZS_CADES_LT_KEEP/"
  [[ -s pades-lta.pdf ]] && cp pades-lta.pdf "$ZS_CADES_LT_KEEP/"
fi
((failed == 0)) && echo "cades_lt: all checks passed"
exit $failed
