#!/usr/bin/python3
"""Takes CMS signatures apart for the profile checks, by a DER walk of its own (no code of the signer):

  cms_parts.py pdf-cms PDF OUT          the CMS of the newest signature's /Contents (padding cut) into OUT
  cms_parts.py token CMS SIG TOKEN      the first signer's signature value into SIG and its unsigned
                                        id-aa-signatureTimeStampToken (1.2.840.113549.1.9.16.2.14) into TOKEN
  cms_parts.py ats CMS CONTENT TOKEN    the first signer's archive-time-stamp-v3 (0.4.0.1733.2.4) token into
                                        TOKEN; prints the imprint it must carry (hex), computed here from CMS and
                                        the detached CONTENT as ETSI EN 319 122-1 5.5.3 says, after checking that
                                        the token's ats-hash-index-v3 (0.4.0.19122.1.5) is the one computed here
  cms_parts.py ats-tamper CMS OUT       CMS with the last octet of that hash index changed, into OUT (the index is
                                        an unsigned attribute of the token: its TSA signature stays intact)

Exit status 1 with a reason on standard error when the input has no such part.
"""
import binascii
import hashlib
import re
import sys

TOKEN_OID = bytes.fromhex("2a864886f70d010910020e")
ARCHIVE_OID = bytes.fromhex("04008d450204")
HASH_INDEX_OID = bytes.fromhex("0400819532 0105".replace(" ", ""))


def element(data, pos):
    """(tag, header length, content length) of the element at pos; an indefinite length (BER, as the detached
    road writes) is measured up to its end-of-contents octets, which the content length then includes."""
    tag = data[pos]
    first = data[pos + 1]
    if first < 0x80:
        return tag, 2, first
    if first == 0x80:
        at = pos + 2
        while data[at:at + 2] != b"\x00\x00":
            _, h, l = element(data, at)
            at += h + l
        return tag, 2, at + 2 - (pos + 2)
    n = first & 0x7F
    return tag, 2 + n, int.from_bytes(data[pos + 2:pos + 2 + n], "big")


def children(data, pos):
    tag, hl, length = element(data, pos)
    at, end = pos + hl, pos + hl + length
    out = []
    while at < end and data[at:at + 2] != b"\x00\x00":
        t, h, l = element(data, at)
        out.append((t, at, h, l))
        at += h + l
    return out


def content(data, part):
    """The content octets of a primitive element, or of a constructed (BER) OCTET STRING's pieces."""
    tag, at, h, l = part
    if tag & 0x20 == 0:
        return data[at + h:at + h + l]
    return b"".join(content(data, c) for c in children(data, at))


def whole(data, pos):
    _, hl, length = element(data, pos)
    return data[pos:pos + hl + length]


def pdf_cms(path, out):
    data = open(path, "rb").read()
    found = re.findall(rb"/Contents\s*<([0-9A-Fa-f]+)>", data)
    if not found:
        sys.exit("cms_parts: no /Contents in " + path)
    raw = binascii.unhexlify(found[-1])
    open(out, "wb").write(whole(raw, 0))


def token(path, sig_out, token_out):
    data = open(path, "rb").read()
    content_info = children(data, 0)
    signed_data = children(data, content_info[1][1])[0]  # [0] EXPLICIT SignedData
    signer_infos = children(data, signed_data[1])[-1]
    signer = children(data, signer_infos[1])[0]
    parts = children(data, signer[1])
    signature = [p for p in parts if p[0] in (0x04, 0x24)][-1]
    open(sig_out, "wb").write(content(data, signature))
    unsigned = [p for p in parts if p[0] == 0xA1]
    for attr in (children(data, unsigned[0][1]) if unsigned else []):
        oid, values = children(data, attr[1])
        if content(data, oid) == TOKEN_OID:
            open(token_out, "wb").write(whole(data, children(data, values[1])[0][1]))
            return
    sys.exit("cms_parts: no signature time-stamp token in " + path)


def der(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + body


def ats(path, content_path, token_out, tamper_out=None):
    data = open(path, "rb").read()
    signed_data = children(data, children(data, 0)[1][1])[0]
    fields = children(data, signed_data[1])
    encap = [f for f in fields if f[0] == 0x30][0]
    certs = [f for f in fields if f[0] == 0xA0]
    crls = [f for f in fields if f[0] == 0xA1]
    signer = children(data, fields[-1][1])[0]
    parts = children(data, signer[1])
    unsigned = children(data, parts[-1][1]) if parts[-1][0] == 0xA1 else []
    signed_fields = [p for p in parts if p[0] != 0xA1]
    earlier, archive = [], None
    for attr in unsigned:
        oid, values = children(data, attr[1])
        if content(data, oid) == ARCHIVE_OID:
            archive = whole(data, children(data, values[1])[0][1])
            break
        earlier.append((oid, values))
    if archive is None:
        sys.exit("cms_parts: no archive-time-stamp-v3 in " + path)
    open(token_out, "wb").write(archive)
    # The token's own hash index, and its algorithm (DEFAULT sha256; the test's TSA is asked for SHA-256).
    tsd = children(archive, children(archive, 0)[1][1])[0]
    tsigner = children(archive, children(archive, tsd[1])[-1][1])[0]
    tparts = children(archive, tsigner[1])
    index = None
    for attr in (children(archive, tparts[-1][1]) if tparts[-1][0] == 0xA1 else []):
        oid, values = children(archive, attr[1])
        if content(archive, oid) == HASH_INDEX_OID:
            index = whole(archive, children(archive, values[1])[0][1])
    if index is None:
        sys.exit("cms_parts: the archive token has no ats-hash-index-v3")
    h = lambda b: hashlib.sha256(b).digest()
    each = lambda holder: der(0x30, b"".join(der(0x04, h(whole(data, c[1]))) for c in children(data, holder[1])))
    attr_hashes = b""
    for oid, values in earlier:
        for v in children(data, values[1]):
            attr_hashes += der(0x04, h(whole(data, oid[1]) + whole(data, v[1])))
    mine = der(0x30, (each(certs[0]) if certs else der(0x30, b"")) + (each(crls[0]) if crls else der(0x30, b"")) +
               der(0x30, attr_hashes))
    if mine != index:
        sys.exit("cms_parts: the token's ats-hash-index-v3 is not the one of the signature")
    if tamper_out:
        at = data.find(index) + len(index) - 1
        open(tamper_out, "wb").write(data[:at] + bytes([data[at] ^ 1]) + data[at + 1:])
        return
    doc = hashlib.sha256()
    with open(content_path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            doc.update(chunk)
    imprint = whole(data, children(data, encap[1])[0][1]) + doc.digest()
    imprint += b"".join(whole(data, p[1]) for p in signed_fields) + index
    print(hashlib.sha256(imprint).hexdigest())


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "pdf-cms":
        pdf_cms(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "token":
        token(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "ats":
        ats(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "ats-tamper":
        ats(sys.argv[2], "/dev/null", "/dev/null", sys.argv[3])
    else:
        sys.exit(__doc__)
