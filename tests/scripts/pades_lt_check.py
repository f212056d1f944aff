#!/usr/bin/python3
"""The long-term parts of a PAdES file, read back by qpdf (--json) and judged by openssl alone.

  pades_lt_check.py FILE ROOT_CA SIGNATURES STAMPS
      FILE holds SIGNATURES signatures and STAMPS document time stamps (/Type /DocTimeStamp, /SubFilter
      /ETSI.RFC3161); the catalog's /DSS has /Certs, /OCSPs, /CRLs streams and a /VRI entry for every one of them
      under the uppercase hexadecimal SHA-1 of its /Contents bytes, each entry naming certificates and revocation
      data of the store, no item stored twice; every /ByteRange starts at 0, leaves out exactly its /Contents string and ends after a
      %%EOF line (its whole revision); openssl ts -verify -data accepts each document time stamp over its byte
      ranges (trusting ROOT_CA) and refuses it over the same bytes with one changed.
      Prints "subject" lines of the store's certificates and "ocsp N" / "crl N" (counts) on standard output.

Exit status 0 when every check holds; the reasons of a failure on standard error.
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile

failures = []


def fail(msg):
    failures.append(msg)
    print("pades_lt_check: " + msg, file=sys.stderr)


def main():
    path, root, want_sigs, want_stamps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    out = subprocess.run(["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=generalized", path],
                         capture_output=True, check=False)
    if out.returncode not in (0, 3):
        fail("qpdf --json: " + out.stderr.decode(errors="replace"))
        return
    objs = json.loads(out.stdout)["qpdf"][1]
    data = open(path, "rb").read()

    def value(v):
        while isinstance(v, str) and v.endswith(" R"):
            o = objs.get("obj:" + v, {})
            v = o.get("value", o.get("stream"))
        return v

    def stream_bytes(ref):
        s = objs.get("obj:" + ref, {}).get("stream")
        return base64.b64decode(s["data"]) if s and "data" in s else None

    def string_bytes(s):
        return bytes.fromhex(s[2:]) if s.startswith("b:") else s[2:].encode("latin-1")

    sigs, stamps = [], []
    for key, o in objs.items():
        v = o.get("value") if isinstance(o, dict) else None
        if isinstance(v, dict) and "/ByteRange" in v and "/Contents" in v:
            (stamps if v.get("/Type") == "/DocTimeStamp" else sigs).append(v)
    if len(sigs) != want_sigs or len(stamps) != want_stamps:
        fail("%d signatures and %d document time stamps, not %d and %d" % (len(sigs), len(stamps), want_sigs, want_stamps))
    for s in stamps:
        if s.get("/SubFilter") != "/ETSI.RFC3161":
            fail("a document time stamp with /SubFilter %s" % s.get("/SubFilter"))

    catalog = value(objs["trailer"]["value"]["/Root"])
    dss = value(catalog.get("/DSS"))
    if not isinstance(dss, dict):
        fail("no /DSS in the catalog")
        return
    store = {}
    for k in ("/Certs", "/OCSPs", "/CRLs"):
        refs = value(dss.get(k)) or []
        store[k] = set(refs)
        seen = set()
        for r in refs:
            b = stream_bytes(r)
            if b is None:
                fail("%s entry %s is no stream" % (k, r))
            elif b in seen:
                fail("%s holds the same data twice (%s)" % (k, r))
            seen.add(b)
    vri = value(dss.get("/VRI")) or {}
    with tempfile.TemporaryDirectory() as tmp:
        for s in sigs + stamps:
            contents = string_bytes(s["/Contents"])
            key = "/" + hashlib.sha1(contents).hexdigest().upper()
            entry = value(vri.get(key))
            if not isinstance(entry, dict):
                fail("no /VRI entry %s" % key)
            else:
                certs = value(entry.get("/Cert")) or []
                if not certs or not set(certs) <= store["/Certs"]:
                    fail("/VRI %s: /Cert %s not in the store" % (key, certs))
                rev = (value(entry.get("/OCSP")) or []) + (value(entry.get("/CRL")) or [])
                if not rev or not set(rev) <= store["/OCSPs"] | store["/CRLs"]:
                    fail("/VRI %s: no revocation data of the store" % key)
            br = [int(x) for x in s["/ByteRange"]]
            a, b, c, d = br
            gap = data[b:c]
            if a != 0 or not (gap.startswith(b"<") and gap.endswith(b">")) or \
                    bytes.fromhex(gap[1:-1].decode()) != contents:
                fail("/ByteRange %s does not leave out exactly /Contents" % br)
            if data[c + d - 7:c + d].rstrip(b"\r\n")[-5:] != b"%%EOF":
                fail("/ByteRange %s does not end after a %%%%EOF line" % br)
            if s in stamps:
                signed = os.path.join(tmp, "signed")
                token = os.path.join(tmp, "token")
                with open(signed, "wb") as f:
                    f.write(data[a:a + b] + data[c:c + d])
                end = 2 + contents[1] if contents[1] < 0x80 else 2 + (contents[1] & 0x7F) + \
                    int.from_bytes(contents[2:2 + (contents[1] & 0x7F)], "big")
                with open(token, "wb") as f:
                    f.write(contents[:end])
                ok = subprocess.run(["openssl", "ts", "-verify", "-data", signed, "-in", token, "-token_in",
                                     "-CAfile", root], capture_output=True)
                if ok.returncode != 0:
                    fail("openssl ts -verify refused the document time stamp: " + ok.stderr.decode(errors="replace"))
                with open(signed, "r+b") as f:
                    f.seek(20)
                    byte = f.read(1)
                    f.seek(20)
                    f.write(bytes([byte[0] ^ 1]))
                bad = subprocess.run(["openssl", "ts", "-verify", "-data", signed, "-in", token, "-token_in",
                                      "-CAfile", root], capture_output=True)
                if bad.returncode == 0:
                    fail("openssl ts -verify accepted the document time stamp over changed bytes")
        for r in sorted(store["/Certs"]):
            der = os.path.join(tmp, "cert.der")
            with open(der, "wb") as f:
                f.write(stream_bytes(r) or b"")
            subj = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", der, "-noout", "-subject",
                                   "-nameopt", "oneline"], capture_output=True, text=True).stdout.strip()
            print(subj.replace("subject=", "subject ").replace(" = ", "="))
    print("ocsp %d" % len(store["/OCSPs"]))
    print("crl %d" % len(store["/CRLs"]))


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
