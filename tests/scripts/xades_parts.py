#!/usr/bin/python3
"""Checks the XAdES parts of a signed XML file on its own (ElementTree and the cryptography package, no code of the
signer), and takes out what openssl and xmllint judge:

  xades_parts.py check SIGNED CERT.pem [TOKEN SIGVALUE]

QualifyingProperties targets the Signature's Id; SignedInfo references the SignedProperties by its Id with the
SignedProperties type; SigningTime is a UTC xsd:dateTime; CertDigest is the SHA-256 of CERT; IssuerSerialV2 is the
DER IssuerSerial (issuer as directoryName, serial) of CERT. With TOKEN and SIGVALUE: the EncapsulatedTimeStamp
(DER) into TOKEN and the SignatureValue element as a document of its own, its namespace declared as canonical
XML puts it on the element, into SIGVALUE (for xmllint --c14n). Exit status 1 with the reason on standard error.
"""
import base64
import hashlib
import re
import sys
import xml.etree.ElementTree as ET

from cryptography import x509
from cryptography.hazmat.primitives import serialization

from cms_parts import der  # beside this script

DS = "{http://www.w3.org/2000/09/xmldsig#}"
XA = "{http://uri.etsi.org/01903/v1.3.2#}"


def check(path, cert_path, token_out=None, sigvalue_out=None):
    raw = open(path, "rb").read()
    root = ET.fromstring(raw)
    sig = root if root.tag == DS + "Signature" else root.find(".//" + DS + "Signature")
    if sig is None:
        sys.exit("xades_parts: no Signature")
    qp = sig.find(DS + "Object/" + XA + "QualifyingProperties")
    if qp is None or qp.get("Target") != "#" + (sig.get("Id") or "?"):
        sys.exit("xades_parts: no QualifyingProperties targeting the Signature's Id")
    sp = qp.find(XA + "SignedProperties")
    refs = [r for r in sig.find(DS + "SignedInfo").findall(DS + "Reference")
            if r.get("Type") == "http://uri.etsi.org/01903#SignedProperties"]
    if sp is None or len(refs) != 1 or refs[0].get("URI") != "#" + (sp.get("Id") or "?"):
        sys.exit("xades_parts: SignedInfo does not reference the SignedProperties by type and Id")
    ssp = sp.find(XA + "SignedSignatureProperties")
    when = ssp.findtext(XA + "SigningTime") or ""
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", when):
        sys.exit("xades_parts: SigningTime " + when)
    cert = x509.load_pem_x509_certificate(open(cert_path, "rb").read())
    c = ssp.find(XA + "SigningCertificateV2/" + XA + "Cert")
    if c.find(XA + "CertDigest/" + DS + "DigestMethod").get("Algorithm") != "http://www.w3.org/2001/04/xmlenc#sha256":
        sys.exit("xades_parts: CertDigest is not SHA-256")
    want = base64.b64encode(hashlib.sha256(cert.public_bytes(serialization.Encoding.DER)).digest()).decode()
    if c.findtext(XA + "CertDigest/" + DS + "DigestValue") != want:
        sys.exit("xades_parts: CertDigest is not the SHA-256 of the certificate")
    serial = cert.serial_number.to_bytes(cert.serial_number.bit_length() // 8 + 1, "big")
    issuer_serial = der(0x30, der(0x30, der(0xA4, cert.issuer.public_bytes())) + der(0x02, serial))
    if base64.b64decode(c.findtext(XA + "IssuerSerialV2") or "") != issuer_serial:
        sys.exit("xades_parts: IssuerSerialV2 is not the certificate's issuer and serial")
    if token_out:
        ts = qp.find(XA + "UnsignedProperties/" + XA + "UnsignedSignatureProperties/" + XA + "SignatureTimeStamp")
        if ts is None or ts.find(DS + "CanonicalizationMethod") is None:
            sys.exit("xades_parts: no SignatureTimeStamp with its CanonicalizationMethod")
        open(token_out, "wb").write(base64.b64decode(ts.findtext(XA + "EncapsulatedTimeStamp")))
        m = re.search(rb"<(\w+):SignatureValue>(.*?)</\1:SignatureValue>", raw, re.S)
        if not m:
            sys.exit("xades_parts: no SignatureValue")
        prefix = m.group(1)
        open(sigvalue_out, "wb").write(b"<%s:SignatureValue xmlns:%s=\"http://www.w3.org/2000/09/xmldsig#\">%s</%s:SignatureValue>"
                                       % (prefix, prefix, m.group(2), prefix))


if __name__ == "__main__":
    if len(sys.argv) in (4, 6) and sys.argv[1] == "check":
        check(*sys.argv[2:])
    else:
        sys.exit(__doc__)
