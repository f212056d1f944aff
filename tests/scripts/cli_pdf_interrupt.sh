#!/usr/bin/env bash
# sign-pdf interrupted while it copies a large (sparse) document: it ends with status 130, leaves no output and no
# working file of its own, and another run's working file stays. pdf-info and is-signed refuse a FIFO at once
# instead of blocking. Usage: cli_pdf_interrupt.sh FIXTURE_DIR CLI
set -uo pipefail
fixtures=${1:?usage: cli_pdf_interrupt.sh FIXTURE_DIR CLI}
cli=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-cli-int.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

python3 - "$work/big.pdf" <<'PY'
import sys
hole = 3_000_000_000
with open(sys.argv[1], "wb") as f:
    offsets = {}
    def obj(n, body):
        offsets[n] = f.tell()
        f.write(b"%d 0 obj\n" % n + body + b"\nendobj\n")
    f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets[5] = f.tell()
    f.write(b"5 0 obj\n<< /Length %d >>\nstream\n" % hole)
    f.seek(hole, 1)
    f.write(b"\nendstream\nendobj\n")
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    obj(4, b"<< /Length 0 >>\nstream\n\nendstream")
    xref = f.tell()
    f.write(b"xref\n0 6\n0000000000 65535 f\r\n")
    for n in range(1, 6):
        f.write(b"%010d 00000 n\r\n" % offsets[n])
    f.write(b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)
PY
echo "another run's" >"$work/out.pdf.p1.00000001.zs-tmp"
"$cli" sign-pdf "$work/big.pdf" --out "$work/out.pdf" --invisible --cert "$fixtures/pdf-signer.pfx" \
  --password-file "$fixtures/pdf-pass.txt" >"$work/log" 2>&1 &
pid=$!
# Interrupted once its working file exists (the copy of 3 GB of zeros takes a while).
for _ in $(seq 1 200); do
  compgen -G "$work/out.pdf.p$pid.*.zs-tmp" >/dev/null && break
  sleep 0.02
done
compgen -G "$work/out.pdf.p$pid.*.zs-tmp" >/dev/null || fail "no working file seen: $(cat "$work/log")"
kill -INT "$pid"
wait "$pid"
rc=$?
((rc == 130)) || fail "interrupted sign-pdf exit status $rc, not 130: $(cat "$work/log")"
compgen -G "$work/out.pdf.p$pid.*.zs-tmp" >/dev/null && fail "the working file was left behind"
[[ -e "$work/out.pdf" ]] && fail "an interrupted run left an output"
[[ "$(cat "$work/out.pdf.p1.00000001.zs-tmp")" == "another run's" ]] || fail "another run's working file was touched"

mkfifo "$work/fifo.pdf"
for cmd in pdf-info is-signed; do
  timeout 20 "$cli" "$cmd" "$work/fifo.pdf" >/dev/null 2>"$work/err"
  rc=$?
  ((rc == 2)) || fail "$cmd of a FIFO: exit status $rc, not 2 ($(cat "$work/err"))"
done
grep -q "not a regular file" <(timeout 20 "$cli" pdf-info "$work/fifo.pdf" 2>&1) || fail "pdf-info does not say why"
exit $failed
