#!/usr/bin/env bash
# Small documents signed with `zelvarsign sign-xml` and checked by two independent verifiers: Apache Santuario C++
# (xsec-checksig) and xmlsec1. xmlsec1 1.2.37 neither expands entities nor applies DTD default attributes when it
# verifies, so for DTD documents the DigestValue is compared with the SHA-256 of `xmllint --c14n` (which does both)
# and xsec-checksig checks the signature. Every verified output is also tampered with and must then be refused.
# Debian's xsec-checksig has no XPath, so the --parallel outputs are judged by xmlsec1. Then the refusals of the
# signing road: output that is the input by another name, empty HMAC key, unknown charset, characters a charset lacks
# where XML has no reference, c14n of a FIFO.
# Usage: xml_sign_table.sh ZELVARSIGN WORKDIR EXAMPLES_DIR
set -uo pipefail
zs=$1
work=$2
examples=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
cert=(--cert "$examples/demo-signer.pfx" --password-file "$examples/demo-password.txt")
ca=$examples/demo-ca.crt

sign() {  # sign DOC OUT [OPTIONS...]: stderr kept in OUT.err
  local doc=$1 out=$2
  shift 2
  "$zs" sign-xml "$doc" --out "$out" "$@" 2>"$out.err" || { fail "$out: sign-xml failed: $(cat "$out.err")"; return 1; }
}
xmlsec_ok() {  # xmlsec_ok FILE [N]: signature N (document order, default 1) verifies with xmlsec1
  xmlsec1 --verify --enabled-key-data x509 --trusted-pem "$ca" \
    --node-xpath "(//*[local-name()='Signature'])[${2:-1}]" "$1" >/dev/null 2>&1
}
xsec_ok() { xsec-checksig "$@" >/dev/null 2>&1; }
tamper() {  # tamper IN OUT: an attribute added to the document element (the bytes in the file's own charset)
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import re, sys
data = open(sys.argv[1], 'rb').read()
enc = 'utf-16' if data[:2] in (b'\xff\xfe', b'\xfe\xff') else 'latin-1'
text = data.decode(enc)
m = re.search(r'<([A-Za-z_][^\s/>]*)', re.sub(r'<[?!][^>]*>', lambda x: ' ' * len(x.group(0)), text))
text = text[:m.end()] + ' tampered="1"' + text[m.end():]
open(sys.argv[2], 'wb').write(text.encode(enc))
EOF
}
# Both verifiers accept OUT and refuse a tampered copy.
check_both() {  # check_both NAME OUT [xsec options...]
  local name=$1 out=$2
  shift 2
  xsec_ok "$@" "$out" || fail "$name: xsec-checksig refused $out"
  tamper "$out" "$out.tampered"
  ! xsec_ok "$@" "$out.tampered" || fail "$name: xsec-checksig accepted a tampered copy"
  if [[ $# -eq 0 ]]; then
    xmlsec_ok "$out" || fail "$name: xmlsec1 refused $out"
    ! xmlsec_ok "$out.tampered" || fail "$name: xmlsec1 accepted a tampered copy"
  fi
}
# DTD documents: the digest is that of libxml2's canonical form (entities expanded, defaults applied).
check_dtd() {  # check_dtd NAME DOC OUT
  local name=$1 doc=$2 out=$3
  local want got
  want=$(xmllint --c14n "$doc" | openssl dgst -sha256 -binary | base64)
  got=$(tr -d '\n\t' <"$out" | sed -n 's/.*<sds:DigestValue>\([^<]*\)<\/sds:DigestValue>.*/\1/p')
  [[ "$want" == "$got" ]] || fail "$name: DigestValue $got, xmllint --c14n gives $want"
  xsec_ok "$out" || fail "$name: xsec-checksig refused $out"
  tamper "$out" "$out.tampered"
  ! xsec_ok "$out.tampered" || fail "$name: xsec-checksig accepted a tampered copy"
}

# ---- documents with a DTD ----------------------------------------------------------------------------------------
printf '<!DOCTYPE a [<!ENTITY m "<b/>"><!ENTITY g "x &#62; y &#38;#13; z">]>\n<a>&m;|&g;</a>\n' > entity-markup.xml
printf '<!DOCTYPE a [<!ENTITY n "N"><!ENTITY e "x&n;y">]>\n<a t="1&e;2" u="v&#38;w" w="&#9;tab">t</a>\n' \
  > entity-attribute.xml
printf '<!DOCTYPE a [<!ATTLIST a k NMTOKENS #IMPLIED i ID #IMPLIED d NMTOKEN "  dflt ">]>\n<a k="  p   q  " i=" id1 ">t</a>\n' \
  > attribute-types.xml
for d in entity-markup entity-attribute attribute-types; do
  sign "$d.xml" "$d.signed.xml" "${cert[@]}" && check_dtd "$d" "$d.xml" "$d.signed.xml"
done
# An enumerated attribute is normalized like the other tokenized types (XML 1.0 section 3.3.3), as libxml2 does;
# xerces (under xsec-checksig) keeps its spaces, so here the digest comparison alone judges.
printf '<!DOCTYPE a [<!ATTLIST a c (x|y) #IMPLIED>]>\n<a c=" x ">t</a>\n' > attribute-enumeration.xml
if sign attribute-enumeration.xml attribute-enumeration.signed.xml "${cert[@]}"; then
  want=$(xmllint --c14n attribute-enumeration.xml | openssl dgst -sha256 -binary | base64)
  tr -d '\n\t' <attribute-enumeration.signed.xml | grep -qF "<sds:DigestValue>$want</sds:DigestValue>" ||
    fail "attribute-enumeration: DigestValue is not that of xmllint --c14n ($want)"
fi

# ---- documents without a DTD -------------------------------------------------------------------------------------
printf '<a t="1\t2" u="3\n4" v="5\r\n6" w="7&#9;8">x</a>\n' > attribute-whitespace.xml
sign attribute-whitespace.xml attribute-whitespace.signed.xml "${cert[@]}" &&
  check_both attribute-whitespace attribute-whitespace.signed.xml

# Characters the charset lacks become references; nothing becomes "?".
printf '<?xml version="1.0" encoding="UTF-8"?>\n<zprava t="\xe2\x82\xac \xe2\x80\x93 \xce\xa9 \xc5\xbd">\xe2\x82\xac \xe2\x80\x93 \xce\xa9 \xd0\x96 P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88</zprava>\n' > czech.xml
for cs in ISO-8859-2 windows-1250; do
  out=czech.$cs.signed.xml
  sign czech.xml "$out" "${cert[@]}" --encoding "$cs" || continue
  check_both "czech $cs" "$out"
  grep -q '&#x3A9;' "$out" || fail "czech $cs: no reference for the omega"
  [[ $(sed -n '2,$p' "$out" | tr -cd '?' | wc -c) -eq 0 ]] || fail "czech $cs: a '?' was written"
done

printf '<?xml version="1.0" encoding="UTF-8"?>\n<a>\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd</a>\n' > declared-utf8.xml
sign declared-utf8.xml declared-utf8.utf16.signed.xml "${cert[@]}" --encoding UTF-16 &&
  check_both "UTF-8 with a declaration to UTF-16" declared-utf8.utf16.signed.xml

printf 'table-hmac-key' > hmac.key
sign attribute-whitespace.xml hmac.signed.xml --hmac-key hmac.key && {
  xsec_ok -h table-hmac-key hmac.signed.xml || fail "hmac: xsec-checksig refused"
  tamper hmac.signed.xml hmac.tampered.xml
  ! xsec_ok -h table-hmac-key hmac.tampered.xml || fail "hmac: xsec-checksig accepted a tampered copy"
  xmlsec1 --verify --hmackey hmac.key hmac.signed.xml >/dev/null 2>&1 || fail "hmac: xmlsec1 refused"
  ! grep -q KeyInfo hmac.signed.xml || fail "hmac: a KeyInfo was written"
}

# ---- XAdES B-B in a namespaced document: SignedProperties digested in the Signature's place (inherited default
# namespace and xml:lang included by inclusive c14n, left out by exclusive) -----------------------------------------
printf '<r:zprava xmlns="urn:zelvar:default" xmlns:r="urn:zelvar:r" xml:lang="cs"><polozka>1</polozka></r:zprava>\n' \
  > xades-ns.xml
for m in c14n exc c14n11; do
  for placement in --enveloped --enveloping; do
    out=xades-ns.$m$placement.xml
    sign xades-ns.xml "$out" "${cert[@]}" --c14n "$m" "$placement" --profile xades-b-b || continue
    ids=(--id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" --id-attr:Id "urn:zelvar:r:zprava")
    xmlsec1 --verify --enabled-key-data x509 --trusted-pem "$ca" "${ids[@]}" "$out" >/dev/null 2>&1 ||
      fail "xades $m $placement: xmlsec1 refused $out"
    xsec_ok --id Id "$out" || fail "xades $m $placement: xsec-checksig refused $out"
    sed 's/<xades:SigningTime>[0-9]/<xades:SigningTime>1/' "$out" > "$out.tampered"
    ! xsec_ok --id Id "$out.tampered" || fail "xades $m $placement: xsec-checksig accepted a changed SigningTime"
  done
done

# ---- a document signed twice -------------------------------------------------------------------------------------
printf '<doc><data>payload</data></doc>\n' > twice.xml
# The default: the first signature covers the second, so it fails, and the second signing says so.
if sign twice.xml twice.1.xml "${cert[@]}" && sign twice.1.xml twice.2.xml "${cert[@]}"; then
  grep -q "signature 1" twice.2.xml.err || fail "twice: no warning naming signature 1 ($(cat twice.2.xml.err))"
  [[ ! -s twice.1.xml.err ]] || fail "twice: a warning for the first signature"
  ! xmlsec_ok twice.2.xml 1 || fail "twice: the first signature still verifies, against the warning"
  xmlsec_ok twice.2.xml 2 || fail "twice: xmlsec1 refused the second signature"
  "$zs" c14n twice.2.xml --enveloped | openssl dgst -sha256 -binary | base64 > twice.2.c14n
  tr -d '\n\t' <twice.2.xml | grep -qF "$(cat twice.2.c14n)</sds:DigestValue></sds:Reference></sds:SignedInfo><sds:SignatureValue" ||
    fail "twice: c14n --enveloped does not give what the second signature digests"
fi
# --parallel: both stay valid (xmlsec1: xsec-checksig has no XPath here).
if sign twice.xml parallel.1.xml "${cert[@]}" --parallel && sign parallel.1.xml parallel.2.xml "${cert[@]}" --parallel
then
  [[ ! -s parallel.2.xml.err ]] || fail "parallel: a warning: $(cat parallel.2.xml.err)"
  xmlsec_ok parallel.2.xml 1 || fail "parallel: xmlsec1 refused the first signature"
  xmlsec_ok parallel.2.xml 2 || fail "parallel: xmlsec1 refused the second signature"
  tamper parallel.2.xml parallel.tampered.xml
  ! xmlsec_ok parallel.tampered.xml 1 || fail "parallel: xmlsec1 accepted a tampered copy"
  grep -q 'xmldsig-filter2' parallel.1.xml || fail "parallel: no XPath Filter 2.0 transform"
fi
# Without --parallel the output keeps the single enveloped transform.
! grep -q 'xmldsig-filter2' twice.1.xml || fail "default: an XPath Filter 2.0 transform"

# ---- refusals ----------------------------------------------------------------------------------------------------
expect_code() {  # expect_code CODE NAME ARGS...: sign-xml fails with CODE on stderr
  local code=$1 name=$2
  shift 2
  if "$zs" sign-xml "$@" >/dev/null 2>refusal.err; then fail "$name: signed"; fi
  grep -q "^$code" refusal.err || fail "$name: not $code: $(cat refusal.err)"
}
mkdir -p dir
cp twice.xml dir/in.xml
ln -s in.xml dir/link.xml
sum=$(sha256sum < dir/in.xml)
for spelled in ./dir/in.xml "$work/dir/in.xml" dir/../dir/in.xml dir/link.xml; do
  expect_code 11007 "output $spelled" dir/in.xml --out "$spelled" "${cert[@]}"
done
[[ "$(sha256sum < dir/in.xml)" == "$sum" ]] || fail "the input was changed"
: > empty.key
expect_code 11003 "empty HMAC key" twice.xml --out empty-key.xml --hmac-key empty.key
expect_code 11010 "unknown charset" twice.xml --out unknown-cs.xml "${cert[@]}" --encoding x-no-such-charset
printf '<?xml version="1.0" encoding="UTF-8"?><a><!-- \xce\xa9 --></a>' > omega-comment.xml
expect_code 10009 "omega in a comment to ISO-8859-2" omega-comment.xml --out omega.xml "${cert[@]}" --encoding ISO-8859-2
grep -q "U+03A9" refusal.err || fail "the 10009 text does not name the character: $(cat refusal.err)"
for f in empty-key.xml unknown-cs.xml omega.xml; do [[ ! -e $f ]] || fail "$f was written"; done
mkfifo fifo.xml
if timeout 10 "$zs" c14n fifo.xml >/dev/null 2>fifo.err; then fail "c14n of a FIFO succeeded"; fi
grep -q "not a regular file" fifo.err || fail "c14n of a FIFO: $(cat fifo.err)"

echo "xml_sign_table: $failures failure(s)"
((failures == 0))
