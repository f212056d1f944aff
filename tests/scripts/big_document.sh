#!/usr/bin/env bash
# A 3 GB document (sparse, with data past 2 GB) signed by the command line, through the exports, and the
# signature checked by openssl. Prints the time and peak memory of the signing (a report, never a failure).
# Usage: big_document.sh FIXTURE_DIR CLI...   (CLI may be "wine-run.sh zelvarsign.exe")
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fixtures=${1:?usage: big_document.sh FIXTURE_DIR CLI...}
shift
cli=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-big.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ "${cli[0]}" == *wine-run.sh ]]; then p() { "${cli[0]}" winepath -w "$1" 2>/dev/null; }; else p() { printf '%s' "$1"; }; fi

doc=$work/big.bin
truncate -s 3G "$doc"
# Some data at the start, past 2 GB (where a signed 32-bit offset turns negative) and at the very end.
printf 'start' | dd of="$doc" bs=1 seek=0 conv=notrunc status=none
printf 'past two gigabytes' | dd of="$doc" bs=1 seek=$((2 * 1024 * 1024 * 1024 + 17)) conv=notrunc status=none
printf 'end' | dd of="$doc" bs=1 seek=$((3 * 1024 * 1024 * 1024 - 3)) conv=notrunc status=none

measured=$(python3 "$top/bench/measure.py" "${cli[@]}" sign-detached "$(p "$doc")" \
  --cert "$(p "$fixtures/pfx-legacy.pfx")" --password-file "$(p "$fixtures/pfx-pass.txt")" --hash sha256) || {
  echo "FAILED: signing the 3 GB document"
  "${cli[@]}" sign-detached "$(p "$doc")" --cert "$(p "$fixtures/pfx-legacy.pfx")" \
    --password-file "$(p "$fixtures/pfx-pass.txt")" --hash sha256
  exit 1
}
read -r seconds peak_kb <<<"$measured"
echo "signed 3 GB in ${seconds} s, peak memory $((peak_kb / 1024)) MB"
[[ -s "$doc.p7s" ]] || { echo "FAILED: no big.bin.p7s"; exit 1; }
if ! openssl cms -verify -binary -inform DER -in "$doc.p7s" -content "$doc" -CAfile "$fixtures/pfx-cas.pem" \
  -purpose any -out /dev/null 2>"$work/verify.txt"; then
  echo "FAILED: openssl refused the signature of the 3 GB document"
  cat "$work/verify.txt"
  exit 1
fi
echo "openssl accepts the signature of the 3 GB document"
