#!/usr/bin/env bash
# The canonical forms that `zelvarsign c14n` writes, compared byte for byte with libxml2's (xmllint --c14n,
# --c14n11, --exc-c14n: the variants with comments) and with xmlsec1's pre-digest data of an enveloped reference
# (the variants without comments, the exclusive prefix list, the enveloped-signature transform). The documents are
# made here: the W3C Canonical XML examples (without their external entities) and real-world shapes.
# Usage: xml_interop.sh ZELVARSIGN WORKDIR [RUNNER]   (RUNNER: scripts/wine-run.sh for zelvarsign.exe, whose
# charsets then come from Windows' code pages)
set -uo pipefail
zs=$1
work=$2
runner=${3:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0

# ---- documents -------------------------------------------------------------------------------------------------
cat > w3c-3.1-pi-comments.xml <<'EOF'
<?xml version="1.0"?>

<?xml-stylesheet   href="doc.xsl"
   type="text/xsl"   ?>

<!DOCTYPE doc [<!ELEMENT doc ANY>]>

<doc>Hello, world!<!-- Comment 1 --></doc>

<?pi-without-data     ?>

<!-- Comment 2 -->

<!-- Comment 3 -->
EOF
cat > w3c-3.2-whitespace.xml <<'EOF'
<doc>
   <clean>   </clean>
   <dirty>   A   B   </dirty>
   <mixed>
      A
      <clean>   </clean>
      B
      <dirty>   A   B   </dirty>
      C
   </mixed>
</doc>
EOF
cat > w3c-3.3-tags.xml <<'EOF'
<!DOCTYPE doc [<!ATTLIST e9 attr CDATA "default">]>
<doc>
   <e1   />
   <e2   ></e2>
   <e3   name = "elem3"   id="elem3"   />
   <e4   name="elem4"   id="elem4"   ></e4>
   <e5 a:attr="out" b:attr="sorted" attr2="all" attr="I'm"
      xmlns:b="http://www.ietf.org"
      xmlns:a="http://www.w3.org"
      xmlns="http://example.org"/>
   <e6 xmlns="" xmlns:a="http://www.w3.org">
      <e7 xmlns="http://www.ietf.org">
         <e8 xmlns="" xmlns:a="http://www.w3.org">
            <e9 xmlns="" xmlns:a="http://www.ietf.org"/>
         </e8>
      </e7>
   </e6>
</doc>
EOF
cat > w3c-3.4-characters.xml <<'EOF'
<!DOCTYPE doc [
<!ATTLIST normId id ID #IMPLIED>
<!ATTLIST normNames attr NMTOKENS #IMPLIED>
]>
<doc>
   <text>First line&#x0d;&#10;Second line</text>
   <value>&#x32;</value>
   <compute><![CDATA[value>"0" && value<"10" ?"valid":"error"]]></compute>
   <compute expr='value>"0" &amp;&amp; value&lt;"10" ?"valid":"error"'>valid</compute>
   <norm attr=' &apos;   &#x20;&#13;&#xa;&#9;   &apos; '/>
   <normNames attr='A B'/>
   <normId id='id1'/>
</doc>
EOF
cat > w3c-3.5-entities.xml <<'EOF'
<!DOCTYPE doc [
<!ATTLIST doc attrExtEnt ENTITY #IMPLIED>
<!ENTITY ent1 "Hello">
<!ENTITY ent2 "world">
<!ENTITY entExt SYSTEM "earth.gif" NDATA gif>
<!NOTATION gif SYSTEM "viewgif.exe">
]>
<doc attrExtEnt="entExt">
   &ent1;, &ent2;!
</doc>

<!-- Let world.txt contain "world" (excluding the quotes) -->
EOF
printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<doc>&#169;\xa9</doc>\n' > w3c-3.6-utf8.xml
cat > namespaces-default.xml <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Faktura xmlns="urn:cz:faktura:1" xmlns:x="urn:x" xmlns:unused="urn:unused" xml:lang="cs" verze="1.0">
  <Hlavicka x:id="h1" b="2" a="1" x:a="3"><Cislo>2026/001</Cislo></Hlavicka>
  <Polozky xmlns:x="urn:x" xmlns:y="urn:y">
    <y:Polozka y:kod="A&amp;B" popis="&lt;tag&gt; &quot;q&quot; 'a'">Tab&#9;LF&#10;CR&#13;end</y:Polozka>
    <Prazdny xmlns=""/>
    <jina xmlns="urn:other"><vnitrni xml:space="preserve">  </vnitrni></jina>
  </Polozky>
</Faktura>
EOF
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<root xmlns="urn:r">\r\n  <line a="1">first\r\nsecond\rthird</line>\r\n  <!-- note\r\n  -->\r\n</root>\r\n' > crlf.xml
cat > signed.xml <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<doc xmlns="urn:doc" xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
  <data id="d1">payload</data>
  <ds:Signature Id="older"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>
  <nested><sds:Signature xmlns:sds="http://www.w3.org/2000/09/xmldsig#"><sds:SignatureValue>BBBB</sds:SignatureValue></sds:Signature>after</nested>
</doc>
EOF
cat > czech.utf8 <<'EOF'
<?xml version="1.0" encoding="windows-1250"?>
<zprava předmět="Žádost">Příliš žluťoučký kůň úpěl ďábelské ódy. ŠŤŽ &amp; šťž</zprava>
EOF
iconv -f UTF-8 -t WINDOWS-1250 czech.utf8 > windows-1250.xml
sed 's/windows-1250/ISO-8859-2/' czech.utf8 | iconv -f UTF-8 -t ISO-8859-2 > iso-8859-2.xml
sed 's/windows-1250/IBM852/' czech.utf8 | iconv -f UTF-8 -t IBM852 > ibm852.xml
printf '<?xml version="1.0" encoding="KOI8-R"?>\n<p>Съешь же ещё этих мягких французских булок</p>\n' | iconv -f UTF-8 -t KOI8-R > koi8-r.xml
# UTF-7 (its first bytes "+ADw" are a shifted "<"): libxml2 cannot read it, so its canonical form is compared with
# xmllint's of the same document in UTF-8.
sed 's/windows-1250/UTF-7/' czech.utf8 | iconv -f UTF-8 -t UTF-7 > utf-7.xml7
sed 's/ encoding="windows-1250"//' czech.utf8 > czech-plain.utf8
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE czech-plain.utf8; } > utf-16le-bom.xml
{ printf '\xfe\xff'; iconv -f UTF-8 -t UTF-16BE czech-plain.utf8; } > utf-16be-bom.xml
# Without a byte-order mark the first characters tell UTF-16 (as XML's own detection has it, with the declaration).
sed 's/ encoding="windows-1250"/ encoding="UTF-16"/' czech.utf8 | iconv -f UTF-8 -t UTF-16LE > utf-16le-nobom.xml
sed 's/ encoding="windows-1250"/ encoding="UTF-16"/' czech.utf8 | iconv -f UTF-8 -t UTF-16BE > utf-16be-nobom.xml

# Documents whose canonical form needs the document type: entities read as content in their place, attribute values
# normalized (entities expanded fully, literal whitespace as spaces, tokenized types collapsed), defaults on the
# elements an entity brings.
cat > entity-markup.xml <<'EOF'
<!DOCTYPE a [<!ENTITY m "<b x='1'>in &amp; out</b><c/>">]>
<a xmlns:p="urn:p">&m;<p:q>&m;</p:q></a>
EOF
cat > entity-gt.xml <<'EOF'
<!DOCTYPE a [<!ENTITY g "x > y"><!ENTITY amp2 "one&#38;#38;two">]>
<a>&g; &amp2;</a>
EOF
# A carriage return that a character reference puts into an entity's replacement text is a character of the
# content (XML 1.0 normalizes line ends of the input, not of replacement texts); libxml2 turns it into a line feed,
# Apache Santuario keeps it: this one is compared with Santuario's canonical forms only (below).
cat > entity-cr.dtdxml <<'EOF'
<!DOCTYPE a [<!ENTITY cr "one&#13;two"><!ATTLIST a v CDATA "&cr;">]>
<a>&cr;</a>
EOF
cat > entity-nested.xml <<'EOF'
<!DOCTYPE a [<!ENTITY n "N&#38;#38;n"><!ENTITY o "[&n;|<i>&n;</i>]"><!ENTITY p "&o;&o;">]>
<a>&p;</a>
EOF
cat > entity-attribute.xml <<'EOF'
<!DOCTYPE a [<!ENTITY n "in&#9;ner"><!ENTITY v "x&n;y&#38;#60;z"><!ENTITY w "v&#38;#38;w">]>
<a t="&v;" u="[&w;]" q='"&v;"'/>
EOF
printf '<!DOCTYPE a [\n<!ATTLIST a n NMTOKENS #IMPLIED i ID #IMPLIED e (one|two) "two" c CDATA "  c  d  ">\n<!ATTLIST b n NMTOKENS " x   y " f CDATA #FIXED "fixed&#9;value">\n]>\n<a n="  x\t y\n\n z  " i=" id1 " e="one"><b/><b n=" z "/></a>\n' > attr-types.xml
# An enumerated type is tokenized like the others (XML 1.0 3.3.3), as libxml2 has it; Apache Santuario's parser
# leaves enumerated values as they are, so this one is compared with xmllint only.
printf '<!DOCTYPE a [<!ATTLIST a e (one|two) #IMPLIED f (x|y) " y ">]>\n<a e="  one "/>\n' > enum-attr.xml
cat > entity-defaults.xml <<'EOF'
<!DOCTYPE a [<!ATTLIST b d CDATA "dflt" n NMTOKEN " tok "><!ENTITY e "<b/><b d='own'/>">]>
<a>&e;</a>
EOF
printf '<a t="1\t2" l="1\n2" c="1\r\n2" r="1\r2" s="  spaced  "/>\n' > attr-whitespace.xml
# A UTF-8 document with a declaration, read with the default charset UTF-16: its declaration decides.
printf '<?xml version="1.0"?>\n<p>\xc5\xbdlu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88</p>\n' > utf8-decl.xml

compare() {  # NAME OURS THEIRS
  if cmp -s "$2" "$3"; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    diff <(od -c "$2" | head -40) <(od -c "$3" | head -40) | head -20
    failures=$((failures + 1))
  fi
}

# ---- with comments: xmllint ------------------------------------------------------------------------------------
for doc in *.xml; do
  for pair in "c14n-comments:--c14n" "c14n11-comments:--c14n11" "exc-comments:--exc-c14n"; do
    method=${pair%%:*}
    flag=${pair#*:}
    if ! xmllint --nonet "$flag" "$doc" > "$doc.$method.xmllint" 2> "$doc.$method.err"; then
      echo "FAIL $doc $method: xmllint refused the document"; cat "$doc.$method.err"; failures=$((failures + 1)); continue
    fi
    $runner "$zs" c14n "$doc" --method "$method" > "$doc.$method.ours" 2>> "$doc.$method.err" || cat "$doc.$method.err"
    compare "$doc $method (xmllint $flag)" "$doc.$method.ours" "$doc.$method.xmllint"
  done
done

$runner "$zs" c14n utf8-decl.xml --method c14n-comments --encoding UTF-16 > utf8-decl.utf16.ours
compare "utf8-decl.xml c14n-comments --encoding UTF-16 (xmllint --c14n)" utf8-decl.utf16.ours utf8-decl.xml.c14n-comments.xmllint

$runner "$zs" c14n utf-7.xml7 --method c14n-comments > utf-7.ours
xmllint --nonet --c14n czech-plain.utf8 > utf-7.xmllint
compare "utf-7.xml7 c14n-comments (xmllint --c14n of the UTF-8 document)" utf-7.ours utf-7.xmllint

# ---- the documents that need their document type, all six methods: Apache Santuario (xsec-c14n, which adds a
# line feed at the end). xmlsec1 applies neither entities nor defaults, so it is no judge for these.
if command -v xsec-c14n > /dev/null; then
  for doc in entity-*.xml entity-cr.dtdxml attr-*.xml; do
    for pair in "c14n:-n" "c14n-comments:" "c14n11:-n -1.1" "c14n11-comments:-1.1" "exc:-n -x" "exc-comments:-x"; do
      method=${pair%%:*}
      flags=${pair#*:}
      # shellcheck disable=SC2086
      xsec-c14n $flags "$doc" | head -c -1 > "$doc.$method.santuario"
      $runner "$zs" c14n "$doc" --method "$method" > "$doc.$method.ours2" 2> "$doc.$method.err2" || cat "$doc.$method.err2"
      compare "$doc $method (xsec-c14n $flags)" "$doc.$method.ours2" "$doc.$method.santuario"
    done
  done
else
  echo "FAIL xsec-c14n (xml-security-c-utils) is not installed"; failures=$((failures + 1))
fi

# ---- without comments, prefix lists, enveloped: xmlsec1 pre-digest data ------------------------------------------
printf 'interop-hmac-key' > hmac.key
template() {  # DOC ALGORITHM PREFIXLIST -> DOC with a signature template before the end tag of its document element
  /usr/bin/python3 - "$1" "$2" "$3" <<'EOF'
import sys
doc, alg, prefixes = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(doc, 'rb').read()
inc = ('<ec:InclusiveNamespaces xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#" PrefixList="%s"/>' % prefixes) if prefixes else ''
sig = ('<dsig:Signature xmlns:dsig="http://www.w3.org/2000/09/xmldsig#"><dsig:SignedInfo>'
       '<dsig:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
       '<dsig:SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#hmac-sha1"/><dsig:Reference URI="">'
       '<dsig:Transforms><dsig:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
       '<dsig:Transform Algorithm="%s">%s</dsig:Transform></dsig:Transforms>'
       '<dsig:DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><dsig:DigestValue/></dsig:Reference>'
       '</dsig:SignedInfo><dsig:SignatureValue/></dsig:Signature>') % (alg, inc)
# Where sign-xml puts its signature: last in the document element, after any earlier one.
end = data.rindex(b'</')
sys.stdout.buffer.write(data[:end] + sig.encode() + data[end:])
EOF
}
predigest() {  # the octets xmlsec1 digests for the reference
  # The template is the last Signature in document order (xmlsec1 would take the first one otherwise).
  xmlsec1 --sign --hmackey hmac.key --store-references --node-xpath "(//*[local-name()='Signature'])[last()]" \
    --output /dev/null "$1" 2>&1 | /usr/bin/python3 -c '
import sys
t = sys.stdin.buffer.read()
a = t.index(b"== PreDigest data - start buffer:\n") + len(b"== PreDigest data - start buffer:\n")
b = t.index(b"\n== PreDigest data - end buffer", a)
sys.stdout.buffer.write(t[a:b])'
}
# (xmlsec1 reads documents without the DTD's default attributes, so the examples with an ATTLIST stay with xmllint.)
for doc in w3c-3.2-whitespace.xml namespaces-default.xml crlf.xml signed.xml; do
  for spec in "c14n:http://www.w3.org/TR/2001/REC-xml-c14n-20010315:" \
              "c14n11:http://www.w3.org/2006/12/xml-c14n11:" \
              "exc:http://www.w3.org/2001/10/xml-exc-c14n#:" \
              "exc:http://www.w3.org/2001/10/xml-exc-c14n#:x #default"; do
    method=${spec%%:*}
    rest=${spec#*:}
    prefixes=${rest##*:}
    alg=${rest%:*}
    t="$doc.$method${prefixes:+.prefixes}.tpl.xml"
    template "$doc" "$alg" "$prefixes" > "$t"
    # The strict enveloped-signature transform, as XML-DSig defines it and sign-xml uses it: only the reference's
    # own Signature is left out; the earlier signatures of signed.xml stay in what is digested.
    peer=$t
    if ! predigest "$peer" > "$t.xmlsec"; then
      echo "FAIL $t: xmlsec1 gave no pre-digest data"; failures=$((failures + 1)); continue
    fi
    if [[ -n "$prefixes" ]]; then
      $runner "$zs" c14n "$t" --method "$method" --enveloped --prefixes "$prefixes" > "$t.ours"
    else
      $runner "$zs" c14n "$t" --method "$method" --enveloped > "$t.ours"
    fi
    compare "$doc enveloped+$method${prefixes:+ [$prefixes]} (xmlsec1)" "$t.ours" "$t.xmlsec"
  done
done

echo "xml_interop: $failures failure(s)"
((failures == 0))
