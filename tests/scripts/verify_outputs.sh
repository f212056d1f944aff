#!/usr/bin/env bash
# Checks with openssl every signature and time-stamp token that the Windows build's export tests left behind
# (they run under Wine, where openssl cannot): each X.p7s against its content X, each X.p7s.tsr against X.p7s; with
# xmlsec1 each signed XML document X that its test left with X.xmlsec, the xmlsec1 arguments ({F} standing for the
# fixture folder); and each signed PDF with the PDF peers (tests/scripts/pdf_check.py).
set -uo pipefail
dir=${1:?usage: verify_outputs.sh OUTPUT_DIR FIXTURE_DIR}
fixtures=${2:?}
passed=0 failed=0
while IFS= read -r -d '' sig; do
  doc=${sig%.p7s}
  [[ -f "$doc" ]] || continue
  if openssl cms -verify -binary -inform DER -in "$sig" -content "$doc" -CAfile "$fixtures/pfx-cas.pem" \
       -purpose any -out /dev/null 2>/dev/null; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "refused: $sig"; fi
done < <(find "$dir" -name '*.p7s' -print0)
while IFS= read -r -d '' tsr; do
  if openssl ts -verify -data "${tsr%.tsr}" -in "$tsr" -token_in -CAfile "$fixtures/tsa-ca2.crt" \
       -untrusted "$fixtures/tsa-tsa.crt" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "refused: $tsr"; fi
done < <(find "$dir" -name '*.tsr' -size +0 -print0)
while IFS= read -r -d '' args; do
  xml=${args%.xmlsec}
  [[ -f "$xml" ]] || continue
  expanded=$(sed "s|{F}|$fixtures|g" "$args")
  if eval "xmlsec1 --verify $expanded \"\$xml\"" >/dev/null 2>&1; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "refused: $xml"; fi
done < <(find "$dir" -name '*.xmlsec' -print0)
# Signed PDFs: the test wrote "COUNT [--tsa] [stamp]" beside each one (X.pdf.check).
here=$(cd "$(dirname "$0")" && pwd)
while IFS= read -r -d '' check; do
  pdf=${check%.check}
  read -r count rest <"$check"
  tsa=(); [[ " $rest " == *" --tsa "* ]] && tsa=(--tsa); [[ " $rest " == *" --tsa4096 "* ]] && tsa=(--tsa4096)
  if /usr/bin/python3 "$here/pdf_check.py" verify "$pdf" "$fixtures" "$count" "${tsa[@]}" &&
     { [[ " $rest " != *" stamp "* ]] ||
       /usr/bin/python3 "$here/pdf_check.py" stamp "$pdf" "$fixtures/pdf-signer.cn" "$pdf.stamp.png"; }; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "refused: $pdf"
  fi
done < <(find "$dir" -name '*.pdf.check' -print0)
echo "$passed passed, $failed failed"
((passed > 0 && failed == 0))
