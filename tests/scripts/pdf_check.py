#!/usr/bin/python3
"""Independent checks of signed PDF files, by the peers alone (pdfsig, mutool, qpdf, openssl, pdftoppm).

  pdf_check.py verify FILE FIXTURES COUNT [--tsa]
      pdfsig (NSS database FIXTURES/pdf-nssdb, test CA trusted) reports COUNT signatures, each "Signature is Valid."
      and "Certificate is Trusted.", the newest "Total document signed"; mutool sign -v agrees; qpdf --check passes;
      every /ByteRange covers the file except exactly its /Contents string, and openssl cms -verify accepts the
      extracted CMS over those bytes. With --tsa the newest signature carries a time-stamp token that
      openssl ts -verify accepts against its signature value (the test TSA's CA; --tsa4096: the 4096-bit chain's
      root, with the token's own certificates only).
  pdf_check.py stamp FILE NAMEFILE PNG
      the visible stamp: the appearance's header text decodes through the font's /Differences to the name in
      NAMEFILE (UTF-8); page 1 rendered by pdftoppm, the /Rect area cropped into PNG and found drawn (not blank).

Exit status 0 when every check holds; the reasons of a failure on standard error.
"""
import os
import re
import subprocess
import sys
import tempfile

failures = []


def fail(msg):
    failures.append(msg)
    print("pdf_check: " + msg, file=sys.stderr)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def signatures(data):
    """(byte range, contents offset, contents hex end) of every signature dictionary, in file order."""
    out = []
    for m in re.finditer(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data):
        out.append(tuple(int(x) for x in m.groups()))
    return out


def der_elements(der, tmp):
    path = os.path.join(tmp, "a.der")
    with open(path, "wb") as f:
        f.write(der)
    text = run(["openssl", "asn1parse", "-inform", "DER", "-in", path]).stdout.decode("latin-1")
    rows = []
    for line in text.splitlines():
        m = re.match(r"\s*(\d+):d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+|inf)\s+(prim|cons):\s*(\S.*)?", line)
        if m:
            length = -1 if m.group(4) == "inf" else int(m.group(4))
            rows.append((int(m.group(1)), int(m.group(2)), int(m.group(3)), length, (m.group(6) or "").strip()))
    return rows


def verify(path, fixtures, count, tsa):
    data = open(path, "rb").read()
    nss = "sql:" + os.path.join(fixtures, "pdf-nssdb")
    report = run(["pdfsig", "-nssdir", nss, path]).stdout.decode("utf-8", "replace")
    n = len(re.findall(r"^Signature #\d+:", report, re.M))
    if n != count:
        fail(f"{path}: pdfsig lists {n} signatures, expected {count}\n{report}")
    if report.count("Signature is Valid.") != count:
        fail(f"{path}: pdfsig does not find every signature valid\n{report}")
    if report.count("Certificate is Trusted.") != count:
        fail(f"{path}: pdfsig does not trust every certificate\n{report}")
    blocks = re.split(r"^Signature #\d+:", report, flags=re.M)[1:]
    if blocks and "Total document signed" not in blocks[-1]:
        fail(f"{path}: the newest signature does not cover the whole document\n{report}")
    mu = run(["mutool", "sign", "-v", path]).stdout.decode("utf-8", "replace")
    # mutool knows no trust anchors (its certificate verdict is "Unknown error" for a private CA): its word that
    # counts is the digest one, the newest signature unchanged since signing.
    mu_blocks = re.split(r"^Verifying signature", mu, flags=re.M)[1:]
    if len(mu_blocks) != count or mu.count("The document is unchanged since signing.") != 1:
        fail(f"{path}: mutool sign -v disagrees\n{mu}")
    q = run(["qpdf", "--check", path])
    if q.returncode != 0:
        fail(f"{path}: qpdf --check: {q.stdout.decode('utf-8', 'replace')}")
    ranges = signatures(data)
    if len(ranges) < count:
        fail(f"{path}: {len(ranges)} byte ranges found")
    with tempfile.TemporaryDirectory() as tmp:
        for i, (a, b, c, d) in enumerate(ranges):
            if a != 0 or data[b:b + 1] != b"<" or data[c - 1:c] != b">" or (i == len(ranges) - 1 and c + d != len(data)):
                fail(f"{path}: byte range {i} [{a} {b} {c} {d}] is not the file without its /Contents string")
                continue
            hexdigits = data[b + 1:c - 1]
            cms = bytes.fromhex(hexdigits.decode("ascii"))
            # The DER SEQUENCE ends where its length says: the rest of the window is zero padding.
            rows = der_elements(cms, tmp)
            if not rows:
                fail(f"{path}: signature {i} holds no DER")
                continue
            if rows[0][3] >= 0:  # definite length (ours): the window after it must be zero padding
                cms = cms[: rows[0][2] + rows[0][3]]
            if any(data[b + 1 + 2 * len(cms):c - 1].strip(b"0")):
                fail(f"{path}: signature {i}: the window after the CMS is not zero padding")
            sig = os.path.join(tmp, f"s{i}.der")
            content = os.path.join(tmp, f"c{i}.bin")
            open(sig, "wb").write(cms)
            open(content, "wb").write(data[a:a + b] + data[c:c + d])
            v = run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", content,
                     "-CAfile", os.path.join(fixtures, "pdf-cas.pem"), "-purpose", "any", "-out", os.devnull])
            if v.returncode != 0:
                fail(f"{path}: openssl cms -verify refused signature {i}: {v.stdout.decode('utf-8', 'replace')}")
        if tsa:
            a, b, c, d = ranges[-1]
            cms = bytes.fromhex(data[b + 1:c - 1].decode("ascii"))
            rows = der_elements(cms, tmp)
            token_at = [k for k, r in enumerate(rows) if "id-smime-aa-timeStampToken" in r[4]]
            if not token_at:
                fail(f"{path}: the newest signature has no time-stamp token")
            else:
                k = token_at[0]
                tok = rows[k + 2]  # OID, SET, then the token's ContentInfo SEQUENCE
                token = cms[tok[0]:tok[0] + tok[2] + tok[3]]
                # The signature value: the last OCTET STRING before the unsigned attributes.
                octets = [r for r in rows[:k] if r[4].startswith("OCTET STRING") and r[3] >= 128]
                value = cms[octets[-1][0] + octets[-1][2]:octets[-1][0] + octets[-1][2] + octets[-1][3]]
                open(os.path.join(tmp, "token.der"), "wb").write(token)
                open(os.path.join(tmp, "value.bin"), "wb").write(value)
                if tsa == "4096":
                    trust = ["-CAfile", os.path.join(fixtures, "pdf-tsa4096-root.crt")]
                else:
                    trust = ["-CAfile", os.path.join(fixtures, "tsa-ca2.crt"), "-untrusted",
                             os.path.join(fixtures, "tsa-tsa.crt")]
                v = run(["openssl", "ts", "-verify", "-data", os.path.join(tmp, "value.bin"), "-in",
                         os.path.join(tmp, "token.der"), "-token_in"] + trust)
                if v.returncode != 0:
                    fail(f"{path}: openssl ts -verify refused the token: {v.stdout.decode('utf-8', 'replace')}")


def unescape_literal(s):
    out = bytearray()
    i = 0
    while i < len(s):
        ch = s[i]
        if ch == 0x5C and i + 1 < len(s):
            nxt = s[i + 1]
            m = re.match(rb"[0-7]{1,3}", s[i + 1:i + 4])
            if m:
                out.append(int(m.group(0), 8) & 0xFF)
                i += 1 + len(m.group(0))
                continue
            out.append({ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("b"): 8, ord("f"): 12}.get(nxt, nxt))
            i += 2
            continue
        out.append(ch)
        i += 1
    return bytes(out)


def glyph_list():
    """Adobe Glyph List names to characters, from the copy Ghostscript ships."""
    import glob
    names = {}
    for path in sorted(glob.glob("/usr/share/ghostscript/*/Resource/Init/gs_agl.ps"))[-1:]:
        for line in open(path, encoding="latin-1"):
            m = re.match(r"^/(\S+)\s+16#([0-9A-Fa-f]{4,6})\s*$", line)
            if m:
                names.setdefault(m.group(1), chr(int(m.group(2), 16)))
    return names


def stamp(path, namefile, png):
    expected = open(namefile, encoding="utf-8").read()
    with tempfile.TemporaryDirectory() as tmp:
        qdf = os.path.join(tmp, "q.pdf")
        r = run(["qpdf", "--qdf", "--object-streams=disable", path, qdf])
        if r.returncode not in (0, 3):
            fail(f"{path}: qpdf --qdf failed")
            return
        data = open(qdf, "rb").read()
        diffs = re.findall(rb"/Differences\s*\[([^\]]*)\]", data)
        mapping = {}
        agl = glyph_list()
        for d in diffs:
            code = None
            for tok in re.findall(rb"\d+|/[^\s/\[\]]+", d):
                if tok[:1] == b"/":
                    name = tok[1:].decode("ascii")
                    if code is not None and re.fullmatch(r"uni[0-9A-F]{4}", name):
                        mapping[code] = chr(int(name[3:], 16))
                    elif code is not None and name in agl:
                        mapping[code] = agl[name]
                    code = None if code is None else code + 1
                else:
                    code = int(tok)
        m = re.search(rb"8\.77 0 0 8\.77 1\.00 [0-9.]+ Tm\s*\(((?:\\.|[^\\)])*)\)Tj", data, re.S)
        if not m:
            fail(f"{path}: no header text in the stamp's appearance")
            return
        raw = unescape_literal(m.group(1))
        text = "".join(mapping.get(b, chr(b)) if b >= 128 else chr(b) for b in raw)
        if text != expected:
            fail(f"{path}: the stamp's header decodes to {text!r}, expected {expected!r}")
        rect = re.search(rb"/FT\s*/Sig.*?/Rect\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\]", data, re.S)
        if not rect:
            rect = re.search(rb"/Subtype\s*/Widget.*?/Rect\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\]", data, re.S)
        x0, y0, x1, y1 = (float(v) for v in rect.groups())
        boxm = re.search(rb"/MediaBox\s*\[\s*[-\d.]+\s+[-\d.]+\s+([-\d.]+)\s+([-\d.]+)\s*\]", data)
        height = float(boxm.group(2))
        scale = 4  # 288 dpi
        base = os.path.join(tmp, "page")
        run(["pdftoppm", "-r", str(72 * scale), "-f", "1", "-l", "1", "-png", "-singlefile", path, base])
        from PIL import Image
        img = Image.open(base + ".png").convert("RGB")
        box = (int(x0 * scale), int((height - y1) * scale), int(x1 * scale), int((height - y0) * scale))
        crop = img.crop(box)
        crop.save(png)
        pixels = list(crop.getdata())
        inked = sum(1 for p in pixels if p != (255, 255, 255))
        dark = sum(1 for p in pixels if sum(p) < 200)
        if inked < len(pixels) // 10 or dark < 50:
            fail(f"{path}: the stamp area looks blank ({inked} coloured, {dark} dark of {len(pixels)} pixels)")


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "verify":
        tsa = "4096" if "--tsa4096" in sys.argv[5:] else ("ca2" if "--tsa" in sys.argv[5:] else None)
        verify(sys.argv[2], sys.argv[3], int(sys.argv[4]), tsa)
    elif len(sys.argv) == 5 and sys.argv[1] == "stamp":
        stamp(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
