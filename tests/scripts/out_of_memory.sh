#!/usr/bin/env bash
# Documents too large for the memory left: the XML signing road and `c14n` end with a code and "The document is too
# large for the available memory", never by abort; no output is created, no working file is left beside it, the
# input is unchanged. A PDF of a million objects either signs in the same limit or ends the same way. The same limit lets the bundled samples sign, so it is
# the document's size that fails, not the tool's start. Natively the limit is `ulimit -v`; under Wine (RUNNER given)
# the tool reserves all but the given address space itself (ZS_TEST_ADDRESS_SPACE_MB, see platform/AddressSpace.h).
# Usage: out_of_memory.sh ZELVARSIGN WORKDIR EXAMPLES_DIR [RUNNER]
set -uo pipefail
zs=$1
work=$2
examples=$3
runner=${4:-}
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work/out"
cd "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
if [[ -n "$runner" ]]; then
  p() { "$runner" winepath -w "$1" 2>/dev/null; }
  # A 32-bit process: the samples sign in 20 MB of it; the 40 MB document needs about 125 MB.
  limited() { ZS_TEST_ADDRESS_SPACE_MB=40 "$runner" "$zs" "$@"; }
else
  p() { printf '%s' "$1"; }
  # 100 MB of address space in all: the tool with its libraries starts in about 40 MB; the 40 MB document needs
  # about 125 MB (the XML store holds about three bytes per byte of input).
  limited() { (ulimit -v 102400 && exec "$zs" "$@"); }
fi

cert=(--cert "$(p "$examples/demo-signer.pfx")" --password-file "$(p "$examples/demo-password.txt")")

python3 "$top/bench/make_xml.py" 40 big.xml
/usr/bin/python3 - big.pdf <<'EOF'
# One page and a million small objects, each in the cross-reference table.
import sys
n = 1_000_000
with open(sys.argv[1], "wb") as f:
    f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    off = {}
    def obj(k, body):
        off[k] = f.tell()
        f.write(b"%d 0 obj\n" % k + body + b"\nendobj\n")
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    obj(4, b"<< /Length 0 >>\nstream\n\nendstream")
    for k in range(5, n):
        obj(k, b"[%d]" % k)
    x = f.tell()
    f.write(b"xref\n0 %d\n0000000000 65535 f\r\n" % n)
    f.write(b"".join(b"%010d 00000 n\r\n" % off[k] for k in range(1, n)))
    f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, x))
EOF
cp "$examples/sample-invoice.xml" "$examples/sample.pdf" .
declare -A before
for f in big.xml big.pdf sample-invoice.xml sample.pdf; do before[$f]=$(sha256sum <"$f"); done

# refused NAME EXPECTED_CODE COMMAND...: exit status 1 (the tool's failure, not an abort's 134 or 3), the code and
# the message on stderr, no output file and no working file in out/.
refused() {
  local name=$1 code=$2
  shift 2
  limited "$@" >"$name.stdout" 2>"$name.err"
  local status=$?
  [[ $status -eq 1 ]] || fail "$name: exit status $status, expected 1: $(tr '\r\n' '  ' <"$name.err")"
  grep -q "^$code" "$name.err" || fail "$name: no code $code: $(tr '\r\n' '  ' <"$name.err")"
  grep -q "The document is too large for the available memory" "$name.err" ||
    fail "$name: no out-of-memory message: $(tr '\r\n' '  ' <"$name.err")"
  [[ -z "$(ls -A out)" ]] || fail "$name: left in the output folder: $(ls -A out | tr '\n' ' ')"
  rm -f out/*
}
refused sign-xml 11002 sign-xml "$(p big.xml)" --out "$(p out/big.signed.xml)" "${cert[@]}"
# The PDF road keeps a compact object table (16 bytes an object): the million objects may fit into the limit now.
# Either way it never aborts: signed and complete, or refused with the code and the message and nothing left.
limited sign-pdf "$(p big.pdf)" --out "$(p out/big.signed.pdf)" --invisible "${cert[@]}" >sign-pdf.stdout \
  2>sign-pdf.err
status=$?
if ((status == 0)); then
  [[ -s out/big.signed.pdf ]] && cmp -s -n "$(stat -c %s big.pdf)" big.pdf out/big.signed.pdf ||
    fail "sign-pdf: reported success without a complete update of big.pdf"
  rm -f out/*
else
  [[ $status -eq 1 ]] || fail "sign-pdf: exit status $status, expected 0 or 1: $(tr '\r\n' '  ' <sign-pdf.err)"
  grep -q "^11002" sign-pdf.err || fail "sign-pdf: no code 11002: $(tr '\r\n' '  ' <sign-pdf.err)"
  grep -q "The document is too large for the available memory" sign-pdf.err ||
    fail "sign-pdf: no out-of-memory message: $(tr '\r\n' '  ' <sign-pdf.err)"
  [[ -z "$(ls -A out)" ]] || fail "sign-pdf: left in the output folder: $(ls -A out | tr '\n' ' ')"
  rm -f out/*
fi
# c14n writes standard output only when complete: nothing of it here.
refused c14n "" c14n "$(p big.xml)" --method c14n
grep -q "zelvarsign c14n: The document is too large" c14n.err || fail "c14n: $(cat c14n.err)"
[[ -s c14n.stdout ]] && fail "c14n: wrote $(stat -c %s c14n.stdout) bytes to standard output"

# The same limit signs the samples.
limited sign-xml "$(p sample-invoice.xml)" --out "$(p out/sample.signed.xml)" "${cert[@]}" \
  2>sample-xml.err || fail "sample-invoice.xml does not sign in the limit: $(cat sample-xml.err)"
[[ -s out/sample.signed.xml ]] || fail "no out/sample.signed.xml"
limited sign-pdf "$(p sample.pdf)" --out "$(p out/sample.signed.pdf)" --invisible \
  "${cert[@]}" 2>sample-pdf.err || fail "sample.pdf does not sign in the limit: $(cat sample-pdf.err)"
[[ -s out/sample.signed.pdf ]] || fail "no out/sample.signed.pdf"

for f in "${!before[@]}"; do [[ "$(sha256sum <"$f")" == "${before[$f]}" ]] || fail "$f changed"; done
echo "out_of_memory: $failures failure(s)"
rm -f big.xml big.pdf
((failures == 0))
