#!/usr/bin/env bash
# Sparse PDFs larger than 2 GB signed by `zelvarsign sign-pdf` (an invisible signature with the PDF signer's PFX) and
# checked natively: the input is an exact byte prefix of the output, our reader opens the output again, pdfsig
# reports the signature valid and qpdf --check passes. The first document has its objects past 2 GB (where a signed
# 32-bit offset turns negative) and a cross-reference table; the second has them past 4 GB, found through a
# cross-reference stream with 8-byte offsets, and its update must write one too (/W [1 8 1]). Prints the time and
# peak memory of each signing; natively a peak above 64 MB is a failure (under Wine, whose figure is its own, and with
# ZS_PEAK_REPORT_ONLY set, as in the sanitizer build, it is a report only).
# Usage: large_pdf_sign.sh FIXTURE_DIR CLI...   (CLI may be "wine-run.sh zelvarsign.exe")
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fixtures=${1:?usage: large_pdf_sign.sh FIXTURE_DIR CLI...}
shift
cli=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-large-pdf.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
if [[ "${cli[0]}" == *wine-run.sh ]]; then
  enforce_peak=0
  p() { "${cli[0]}" winepath -w "$1" 2>/dev/null; }
else
  enforce_peak=$((${ZS_PEAK_REPORT_ONLY:-0} ? 0 : 1))
  p() { printf '%s' "$1"; }
fi
peak_limit_kb=$((64 * 1024))

sign_and_check() {  # xref=table|stream sign_and_check NAME [--beyond-4g]
  local name=$1
  shift
  local in=$work/$name.pdf out=$work/$name-signed.pdf
  python3 "$top/tests/scripts/make_large_pdf.py" "$in" "$@" || { fail "$name: could not write the document"; return; }
  local sign=("${cli[@]}" sign-pdf "$(p "$in")" --out "$(p "$out")" --invisible
    --cert "$(p "$fixtures/pdf-signer.pfx")" --password-file "$(p "$fixtures/pdf-pass.txt")")
  local measured
  measured=$(python3 "$top/bench/measure.py" "${sign[@]}") || {
    fail "$name: signing"
    "${sign[@]}"
    return
  }
  local seconds peak_kb
  read -r seconds peak_kb <<<"$measured"
  local size
  size=$(stat -c %s "$in")
  echo "$name: signed $size bytes in $seconds s, peak memory $((peak_kb / 1024)) MB," \
    "output on disk $(du -k "$out" | cut -f1) KB"
  if ((enforce_peak && peak_kb > peak_limit_kb)); then fail "$name: peak memory $peak_kb KB is above $peak_limit_kb KB"; fi
  cmp -s -n "$size" "$in" "$out" || fail "$name: the document is not a byte prefix of the signed file"
  (($(stat -c %s "$out") > size)) || fail "$name: nothing was appended"
  rm -f "$in"
  # Our own reader (the command under test) finds the update, its kind of cross-reference and the new signature.
  local info
  info=$("${cli[@]}" pdf-info "$(p "$out")" 2>&1 | tr -d '\r') || fail "$name: pdf-info of the signed file"
  grep -q "^cross-reference: $xref$" <<<"$info" || fail "$name: pdf-info: not a cross-reference $xref: $info"
  grep -q "^  Signature1: approval, .*byte range \[0 " <<<"$info" || fail "$name: pdf-info: no new signature: $info"
  grep -q "^note:" <<<"$info" && fail "$name: pdf-info found damage: $info"
  if [[ $xref == stream ]]; then
    tail -c 2000 "$out" | grep -aq '/W \[1 8 1\]' || fail "$name: the update's cross-reference stream has no 8-byte offsets"
  fi
  qpdf --check "$out" >"$work/qpdf.txt" 2>&1 || { fail "$name: qpdf --check"; cat "$work/qpdf.txt"; }
  pdfsig -nssdir "sql:$fixtures/pdf-nssdb" "$out" >"$work/pdfsig.txt" 2>&1
  grep -q "Signature is Valid." "$work/pdfsig.txt" && grep -q "Total document signed" "$work/pdfsig.txt" ||
    { fail "$name: pdfsig"; cat "$work/pdfsig.txt"; }
  rm -f "$out"
}

xref=table sign_and_check past-2g
xref=stream sign_and_check past-4g --beyond-4g
((failed == 0)) && echo "large PDF signing checks passed"
exit $failed
