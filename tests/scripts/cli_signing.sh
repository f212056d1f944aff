#!/usr/bin/env bash
# The signing commands as a user types them: where the outputs go, an option that does not exist, a password file
# that cannot be read. Usage: cli_signing.sh FIXTURE_DIR CLI...   (CLI may be "wine-run.sh zelvarsign.exe")
set -uo pipefail
fixtures=${1:?usage: cli_signing.sh FIXTURE_DIR CLI...}
shift
cli=("$@")
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zs-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
# winepath goes through wine-run.sh: a Wine program started in another locale resets the prefix's regional formats.
# Paths as the program sees them: Windows paths under Wine.
if [[ "${cli[0]}" == *wine-run.sh ]]; then p() { "${cli[0]}" winepath -w "$1" 2>/dev/null; }; else p() { printf '%s' "$1"; }; fi

cp "$fixtures/signing-doc.bin" "$work/doc.bin"
cert=(--cert "$(p "$fixtures/pfx-legacy.pfx")")
pass=$(p "$fixtures/pfx-pass.txt")

# Checks "exit status, a text on stderr" of one run; the run's stderr is kept for the message.
expect() {  # expect STATUS TEXT -- ARGS...
  local status=$1 text=$2
  shift 3
  "${cli[@]}" "$@" >"$work/out.txt" 2>"$work/err.txt"
  local rc=$?
  ((rc == status)) || fail "exit status $rc, not $status: $* ($(tr '\n' ' ' <"$work/err.txt"))"
  [[ -z "$text" ]] || grep -qF -- "$text" "$work/err.txt" || fail "no '$text' on stderr: $* ($(tr '\n' ' ' <"$work/err.txt"))"
  # A command that succeeds says nothing on standard error, not even at exit (NSS shut down, libraries unloaded).
  if ((status == 0)) && [[ -z "$text" && -s "$work/err.txt" ]]; then
    fail "standard error not clean: $* ($(tr '\n' ' ' <"$work/err.txt"))"
  fi
}

# sign-detached writes DOC.p7s beside the document.
expect 0 "" -- sign-detached "$(p "$work/doc.bin")" "${cert[@]}" --password-file "$pass"
[[ -s "$work/doc.bin.p7s" ]] || fail "sign-detached wrote no doc.bin.p7s"
openssl cms -verify -binary -inform DER -in "$work/doc.bin.p7s" -content "$work/doc.bin" \
  -CAfile "$fixtures/pfx-cas.pem" -purpose any -out /dev/null 2>/dev/null || fail "openssl refused doc.bin.p7s"
rm -f "$work/doc.bin.p7s"

# There is no option that names the output: --out is an unknown option, and nothing is signed.
expect 2 "unknown option --out" -- sign-detached "$(p "$work/doc.bin")" --out "$(p "$work/other.p7s")" \
  "${cert[@]}" --password-file "$pass"
[[ ! -e "$work/other.p7s" && ! -e "$work/doc.bin.p7s" ]] || fail "--out signed anyway"

# sign-pdf and sign-xml name their output with --out; the input stays as it was (the PDF's bytes are the start of
# the signed file).
cp "$fixtures/pdf/plain.pdf" "$work/doc.pdf"
expect 0 "" -- sign-pdf "$(p "$work/doc.pdf")" --out "$(p "$work/signed.pdf")" --invisible "${cert[@]}" \
  --password-file "$pass"
cmp -s "$work/doc.pdf" "$fixtures/pdf/plain.pdf" || fail "sign-pdf changed its input"
cmp -s -n "$(stat -c %s "$work/doc.pdf")" "$work/doc.pdf" "$work/signed.pdf" || fail "sign-pdf wrote no update of doc.pdf"
printf '<?xml version="1.0"?>\n<doc>text</doc>\n' >"$work/doc.xml"
expect 0 "" -- sign-xml "$(p "$work/doc.xml")" --out "$(p "$work/signed.xml")" "${cert[@]}" --password-file "$pass"
grep -q "sds:Signature" "$work/signed.xml" || fail "sign-xml wrote no signature"

# A password file that cannot be read is the user's mistake (exit status 2), not an empty password.
mkdir "$work/folder"
for missing in "$work/missing.txt" "$work/folder"; do
  expect 2 "cannot read the password file" -- sign-detached "$(p "$work/doc.bin")" "${cert[@]}" \
    --password-file "$(p "$missing")"
  [[ ! -e "$work/doc.bin.p7s" ]] || fail "signed with an unreadable password file"
  printf 'h\r\n----\r\ndoc.bin\r\n' >"$work/list.dat"
  expect 2 "cannot read the password file" -- sign-uozi "$(p "$work/list.dat")" "${cert[@]}" \
    --password-file "$(p "$missing")"
  [[ ! -e "$work/list.txt" ]] || fail "sign-uozi ran with an unreadable password file"
  expect 2 "cannot read the password file" -- sign-pdf "$(p "$work/doc.pdf")" --out "$(p "$work/s2.pdf")" \
    "${cert[@]}" --password-file "$(p "$missing")"
  expect 2 "cannot read the password file" -- sign-xml "$(p "$work/doc.xml")" --out "$(p "$work/s2.xml")" \
    "${cert[@]}" --password-file "$(p "$missing")"
  [[ ! -e "$work/s2.pdf" && ! -e "$work/s2.xml" ]] || fail "signed a PDF or XML with an unreadable password file"
  expect 2 "cannot read the password file" -- sign-detached "$(p "$work/doc.bin")" "${cert[@]}" \
    --password-file "$pass" --tsa https://127.0.0.1:9/tsa --tsa-user u --tsa-password-file "$(p "$missing")"
done

# The PDF commands: a signature made, found and described, each with a clean standard error; natively also with the
# user's NSS store opened (and shut down at exit) by the listing.
expect 0 "" -- sign-pdf "$(p "$fixtures/pdf-sample.pdf")" --out "$(p "$work/signed.pdf")" --invisible \
  --cert "$(p "$fixtures/pdf-signer.pfx")" --password-file "$(p "$fixtures/pdf-pass.txt")"
expect 0 "" -- is-signed "$(p "$work/signed.pdf")"
expect 0 "" -- pdf-info "$(p "$work/signed.pdf")"
# examples/sample.pdf (table entries ending in SP LF) is updated, not rewritten: its bytes start the signed file.
expect 0 "" -- sign-pdf "$(p "$top/examples/sample.pdf")" --out "$(p "$work/sample-signed.pdf")" --invisible \
  --cert "$(p "$fixtures/pdf-signer.pfx")" --password-file "$(p "$fixtures/pdf-pass.txt")"
cmp -s -n "$(stat -c %s "$top/examples/sample.pdf")" "$top/examples/sample.pdf" "$work/sample-signed.pdf" ||
  fail "examples/sample.pdf was rewritten instead of updated"
if [[ "${cli[0]}" != *wine-run.sh ]]; then
  ZELVAR_NSSDB=sql:$fixtures/store-nssdb expect 0 "" -- certs --all
  ZELVAR_NSSDB=sql:$fixtures/store-nssdb expect 0 "" -- pdf-info "$work/signed.pdf"
fi

((failed == 0)) && echo "cli signing checks passed"
exit $failed
