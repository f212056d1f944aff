#!/usr/bin/env python3
"""A PDF larger than 2 GB: one page, a stream of 2.2 GB of zeros (a hole in a sparse file, so it takes no disk space
where the file system allows), the objects after it at offsets past 2 GB, and a /UR3 usage-rights signature so
that the detection answers "signed". With --beyond-4g the stream holds 4.4 GB and the objects lie past 4 GB, found
through a cross-reference stream with 8-byte offsets (/W [1 8 1]) instead of a table.
Usage: make_large_pdf.py OUT [--beyond-4g]"""
import sys

out = sys.argv[1]
beyond_4g = "--beyond-4g" in sys.argv[2:]
hole = 4_400_000_000 if beyond_4g else 2_200_000_000
with open(out, "wb") as f:
    offsets = {}

    def obj(n, body):
        offsets[n] = f.tell()
        f.write(b"%d 0 obj\n" % n + body + b"\nendobj\n")

    f.write(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n" if beyond_4g else b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets[6] = f.tell()
    f.write(b"6 0 obj\n<< /Length %d >>\nstream\n" % hole)
    f.seek(hole, 1)
    f.write(b"\nendstream\nendobj\n")
    obj(1, b"<< /Type /Catalog /Pages 2 0 R /Perms << /UR3 5 0 R >> >>")
    obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    obj(4, b"<< /Length 0 >>\nstream\n\nendstream")
    obj(5, b"<< /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Contents <00> /ByteRange [0 1 2 3] >>")
    xref = f.tell()
    if beyond_4g:
        offsets[7] = xref
        rows = b"\x00" + b"\x00" * 8 + b"\xff"
        for n in range(1, 8):
            rows += b"\x01" + offsets[n].to_bytes(8, "big") + b"\x00"
        f.write(b"7 0 obj\n<< /Type /XRef /Size 8 /W [1 8 1] /Root 1 0 R /Length %d >>\nstream\n" % len(rows))
        f.write(rows + b"\nendstream\nendobj\n")
        f.write(b"startxref\n%d\n%%%%EOF\n" % xref)
    else:
        f.write(b"xref\n0 7\n0000000000 65535 f\r\n")
        for n in range(1, 7):
            f.write(b"%010d 00000 n\r\n" % offsets[n])
        f.write(b"trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)
