#!/usr/bin/python3
"""Writes a PDF of few objects and a given size for the PDF signing benchmark: one A4 page whose content stream
draws one rectangle and then carries SIZE_MB of comment lines (so the file is big while its object graph stays
tiny). Usage: make_big_pdf.py OUT SIZE_MB"""
import sys

out, size_mb = sys.argv[1], int(sys.argv[2])
line = b"% " + b"x" * 77 + b"\n"
count = size_mb * 1024 * 1024 // len(line)
head = b"0.2 0.4 0.7 rg 72 400 450 300 re f\n"
length = len(head) + count * len(line)
with open(out, "wb") as f:
    offsets = []
    def obj(body):
        offsets.append(f.tell())
        f.write(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")
    f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    obj(b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << >> >>")
    offsets.append(f.tell())
    f.write(b"4 0 obj\n<< /Length %d >>\nstream\n" % length)
    f.write(head)
    chunk = line * 4096
    left = count
    while left >= 4096:
        f.write(chunk)
        left -= 4096
    f.write(line * left)
    f.write(b"\nendstream\nendobj\n")
    xref = f.tell()
    f.write(b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(offsets) + 1))
    for o in offsets:
        f.write(b"%010d 00000 n\r\n" % o)
    f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
