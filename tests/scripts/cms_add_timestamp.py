#!/usr/bin/env python3
"""Adds an RFC 3161 token as the id-aa-signatureTimeStampToken unsigned attribute of the first SignerInfo of a DER
CMS SignedData (as openssl cms -sign writes it, without unsigned attributes), the way a signer that time-stamps its
signature value does. Usage:
  cms_add_timestamp.py sigvalue IN.p7s OUT.bin      writes the signature value (what the token must cover)
  cms_add_timestamp.py attach IN.p7s TOKEN OUT.p7s  writes IN with the token attached"""
import sys


def tlv(data, pos):
    tag = data[pos]
    n = data[pos + 1]
    pos += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[pos:pos + k], "big")
        pos += k
    return tag, pos, n  # tag, content start, content length


def enc(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([tag, 0x80 | len(b)]) + b
    return head + content


def children(data, start, length):
    out, pos = [], start
    while pos < start + length:
        tag, cs, cl = tlv(data, pos)
        out.append((tag, pos, cs, cl))
        pos = cs + cl
    return out


def first_signer(der):
    _, cs, cl = tlv(der, 0)                       # ContentInfo
    wrap = children(der, cs, cl)[1]               # [0]
    sd = children(der, wrap[2], wrap[3])[0]       # SignedData
    signer_infos = children(der, sd[2], sd[3])[-1]
    signer = children(der, signer_infos[2], signer_infos[3])[0]
    return wrap, sd, signer_infos, signer


def main():
    mode = sys.argv[1]
    der = open(sys.argv[2], "rb").read()
    wrap, sd, sis, si = first_signer(der)
    fields = children(der, si[2], si[3])
    sig = fields[-1]
    if mode == "sigvalue":
        open(sys.argv[3], "wb").write(der[sig[2]:sig[2] + sig[3]])
        return
    token = open(sys.argv[3], "rb").read()
    oid = bytes.fromhex("060B2A864886F70D010910020E")  # 1.2.840.113549.1.9.16.2.14
    attr = enc(0x30, oid + enc(0x31, token))
    new_si = enc(0x30, der[si[2]:si[2] + si[3]] + enc(0xA1, attr))
    sis_content = der[sis[2]:si[1]] + new_si + der[si[2] + si[3]:sis[2] + sis[3]]
    sd_content = der[sd[2]:sis[1]] + enc(0x31, sis_content) + der[sis[2] + sis[3]:sd[2] + sd[3]]
    _, cs, cl = tlv(der, 0)
    ci_content = der[cs:wrap[1]] + enc(0xA0, enc(0x30, sd_content))
    open(sys.argv[4], "wb").write(enc(0x30, ci_content))


main()
