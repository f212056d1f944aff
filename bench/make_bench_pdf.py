#!/usr/bin/env python3
"""A large PDF for the detection benchmark: PAGES pages under a two-level page tree, each with its own content
stream of about SIZE/PAGES bytes (incompressible text, so the file really has that size), and one signature
field on the first page (none with "unsigned", for the signing and certifying benchmark).
Usage: make_bench_pdf.py OUT [PAGES] [SIZE_MB] [unsigned]"""
import os
import sys

out = sys.argv[1]
pages = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
size_mb = int(sys.argv[3]) if len(sys.argv) > 3 else 200
per_page = size_mb * 1024 * 1024 // pages
unsigned = len(sys.argv) > 4 and sys.argv[4] == "unsigned"
fan = 100
groups = (pages + fan - 1) // fan
# Numbers: 1 catalog, 2 root of the tree, 3 font, 4 field, 5 signature, then the groups, then page and contents pairs.
first_group = 6
first_page = first_group + groups
with open(out, "wb") as f:
    offsets = {}

    def obj(n, body):
        offsets[n] = f.tell()
        f.write(b"%d 0 obj\n" % n + body + b"\nendobj\n")

    f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>" if unsigned else
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>")
    obj(2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % (first_group + g) for g in range(groups)), pages))
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    obj(4, b"<< /FT /Sig /T (Signature1) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P %d 0 R >>"
        % first_page)
    obj(5, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <"
        + b"00" * 4096 + b"> >>")
    for g in range(groups):
        kids = range(g * fan, min(pages, (g + 1) * fan))
        obj(first_group + g, b"<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d >>" % (
            b" ".join(b"%d 0 R" % (first_page + 2 * k) for k in kids), len(kids)))
    for k in range(pages):
        page, contents = first_page + 2 * k, first_page + 2 * k + 1
        annots = b" /Annots [4 0 R]" if k == 0 and not unsigned else b""
        obj(page, b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
            b" /Contents %d 0 R%s >>" % (first_group + k // fan, contents, annots))
        text = os.urandom(per_page // 2).hex().encode()
        data = b"BT /F1 12 Tf 72 720 Td (" + text[:60] + b") Tj ET\n%" + text
        obj(contents, b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
    size = first_page + 2 * pages
    xref = f.tell()
    f.write(b"xref\n0 %d\n0000000000 65535 f\r\n" % size)
    for n in range(1, size):
        f.write(b"%010d 00000 n\r\n" % offsets[n])
    f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
