# PAdES B-LT and B-LTA and `zelvarsign ltv`, on the PKI and servers of cades_lt.sh (sourced there; its run, fail,
# q, $fixtures, $here, $work, $tsa_url, root.crt, pass.txt, *.pfx and store.der are used). pades_lt_signing runs while
# every server is up, pades_lt_offline once all are stopped. Under Wine only B-LT signatures are made (runtime): one
# with a PFX and one with a certificate of the Windows store (ZS_IMPORT_PFX names tests/wine/import_pfx.cpp's tool).
pades_wine=0
[[ "${cli[*]}" == *wine* ]] && pades_wine=1
pades_store_prefix=''

pades_expect() {  # pades_expect PDF SIGNATURES STAMPS [SIGNER]: the store read back, the peers' verdicts
  python3 "$here/pades_lt_check.py" "$1" root.crt "$2" "$3" >dss.txt 2>dss-err.txt ||
    fail "$1: $(tr '\n' ' ' <dss-err.txt)"
  local s
  for s in "LT Test Root" "LT Test int" "LT Test ${4:-signer}" "LT Test tsa"; do
    grep -qx "subject CN=$s" dss.txt || fail "$1: the store lacks the certificate CN=$s ($(tr '\n' ' ' <dss.txt))"
  done
  grep -qx "ocsp 0" dss.txt && fail "$1: the store has no OCSP response"
  grep -qx "crl 0" dss.txt && fail "$1: the store has no CRL (the intermediate's status)"
  qpdf --check "$1" >qpdf.txt 2>&1 || fail "$1: qpdf --check: $(tail -3 qpdf.txt | tr '\n' ' ')"
  pdfsig "$1" >pdfsig.txt 2>&1
  grep -q "Signature is Valid." pdfsig.txt || fail "$1: pdfsig: $(tr '\n' ' ' <pdfsig.txt)"
  grep -q "Signature Type: ETSI.CAdES.detached" pdfsig.txt || fail "$1: pdfsig does not see ETSI.CAdES.detached"
  mutool sign -v "$1" >mutool.txt 2>&1
  grep -q "The signature is valid" mutool.txt ||
    fail "$1: mutool sign -v: $(tr '\n' ' ' <mutool.txt)"
  cp "$1" tampered.pdf && printf 'X' | dd of=tampered.pdf bs=1 seek=20 conv=notrunc 2>/dev/null
  pdfsig tampered.pdf 2>&1 | grep -q "Signature is Valid." && fail "$1: pdfsig accepted a changed copy"
}

pades_lt_signing() {
  if [[ -f "$fixtures/pdf/plain.pdf" ]]; then cp "$fixtures/pdf/plain.pdf" plain.pdf; else cp "$here/../../examples/sample.pdf" plain.pdf; fi
  run 0 "" -- sign-pdf plain.pdf --out pades-lt.pdf --invisible --cert signer.pfx --password-file pass.txt \
    --profile pades-b-lt --tsa "$tsa_url"
  [[ -s pades-lt.pdf ]] && pades_expect pades-lt.pdf 1 0
  if ((pades_wine)); then
    pades_lt_store
    return
  fi
  # A certification that allows no changes still takes its store and a document time stamp.
  run 0 "" -- sign-pdf plain.pdf --out pades-lta.pdf --certify --cert signer.pfx --password-file pass.txt \
    --profile pades-b-lta --tsa "$tsa_url"
  [[ -s pades-lta.pdf ]] && pades_expect pades-lta.pdf 1 1
  # A signature made without long-term data gets it later, and a document time stamp, with no new signature.
  run 0 "" -- sign-pdf plain.pdf --out pades-bb.pdf --invisible --cert signer.pfx --password-file pass.txt \
    --profile pades-b-b
  run 0 "" -- ltv pades-bb.pdf --out ltv.pdf --tsa "$tsa_url" --certs int.crt
  [[ -s ltv.pdf ]] && pades_expect ltv.pdf 1 1
  cmp -s pades-bb.pdf <(head -c "$(stat -c %s pades-bb.pdf)" ltv.pdf) || fail "ltv rewrote the signed revision"
  # Once more, as an archive renewal does: the store is extended where it lies, nothing is stored twice.
  run 0 "" -- ltv ltv.pdf --out ltv2.pdf --tsa "$tsa_url" --certs int.crt
  [[ -s ltv2.pdf ]] && pades_expect ltv2.pdf 1 2
  # Refusals: no time stamp; a signer without revocation addresses (nothing written).
  run 1 "PdfProfile=pades-b-lt needs a time stamp" -- sign-pdf plain.pdf --out refused.pdf --invisible \
    --cert signer.pfx --password-file pass.txt --profile pades-b-lt
  run 1 "No revocation data for CN=LT Test bare" -- sign-pdf plain.pdf --out refused.pdf --invisible \
    --cert bare.pfx --password-file pass.txt --profile pades-b-lt --tsa "$tsa_url"
  run 0 "" -- sign-pdf plain.pdf --out bare-bb.pdf --invisible --cert bare.pfx --password-file pass.txt
  run 1 "No revocation data for CN=LT Test bare" -- ltv bare-bb.pdf --out refused.pdf --tsa "$tsa_url" --certs int.crt
  run 1 "carries no signature" -- ltv plain.pdf --out refused.pdf --no-timestamp
  [[ -e refused.pdf ]] && fail "a refused long-term PDF was written"
  ls refused.pdf.* >/dev/null 2>&1 && fail "a working file of a refused long-term PDF was left"
}

# The B-LT signature with a certificate of the Windows store, its key in a CryptoAPI container (Wine's PKCS#12
# import makes RSA keys only). The certificate goes into a copy of the run's Wine prefix, made for this case in the
# work folder and removed with it: the run's own "My" store, which the listing tests expect to hold exactly the
# fixture certificates, never sees it, however this script ends.
pades_lt_store() {
  local launcher=("${cli[@]:0:${#cli[@]}-1}") text
  if [[ ! -d "${WINEPREFIX:-}" || ! -f "${ZS_IMPORT_PFX:-}" ]]; then
    fail "the store signature needs the run's WINEPREFIX and ZS_IMPORT_PFX (the import tool)"
    return
  fi
  # The Wine server keeps the registry (the stores among it) in memory and writes it out when it ends: a prefix is
  # copied only once its server has ended (it does a few seconds after the last program of the prefix).
  timeout 60 wineserver -w || { fail "the Wine server of $WINEPREFIX did not end"; return; }
  pades_store_prefix=$work/store-prefix
  cp -a "$WINEPREFIX" "$pades_store_prefix" || { fail "could not copy $WINEPREFIX"; return; }
  WINEPREFIX=$pades_store_prefix "${launcher[@]}" "$ZS_IMPORT_PFX" --add lt store.pfx store.der pass.txt \
    >import.txt 2>&1 || { fail "the store import failed: $(tr '\n' ' ' <import.txt)"; return; }
  text=$(WINEPREFIX=$pades_store_prefix "${cli[@]}" certs --all 2>&1 | tr -d '\r' | grep -m1 '^LT Test store (')
  [[ -n "$text" ]] || { fail "the store does not list CN=LT Test store"; return; }
  WINEPREFIX=$pades_store_prefix run 0 "" -- sign-pdf plain.pdf --out pades-lt-store.pdf --invisible --store "$text" \
    --profile pades-b-lt --tsa "$tsa_url"
  pades_lt_store_end
  [[ -s pades-lt-store.pdf ]] || return
  pades_expect pades-lt-store.pdf 1 0 store
  grep -q "Signer Certificate Common Name: LT Test store" pdfsig.txt ||
    fail "pades-lt-store.pdf is not signed with the store's certificate"
  "${cli[@]}" certs --all 2>&1 | grep -q "LT Test store" && fail "the store certificate reached the run's own store"
}

pades_lt_store_end() {  # the copied prefix: its own server stopped, then removed (also from cades_lt.sh's cleanup)
  [[ -n "$pades_store_prefix" ]] || return 0
  WINEPREFIX=$pades_store_prefix wineserver -k >/dev/null 2>&1
  rm -rf "$pades_store_prefix"
  pades_store_prefix=''
}

pades_lt_responders_down() {  # the OCSP responder and the CRL server stopped, the TSA up
  run 1 "No revocation data for CN=LT Test signer" -- sign-pdf plain.pdf --out refused.pdf --invisible \
    --cert signer.pfx --password-file pass.txt --profile pades-b-lt --tsa "$tsa_url"
  grep -qF "OCSP $base:$ocsp_port/" err.txt out.txt || fail "the PAdES failure does not name the OCSP URL"
  [[ -e refused.pdf ]] && fail "a B-LT PDF without its revocation data was written"
}

pades_lt_offline() {
  local f files=(pades-lt.pdf pades-lta.pdf ltv.pdf ltv2.pdf)
  ((pades_wine)) && files=(pades-lt.pdf pades-lt-store.pdf)
  for f in "${files[@]}"; do
    run 0 "VALID" -- verify "$f" --offline --trust root.crt
    grep -qF "INDETERMINATE" out.txt && fail "verify --offline $f: $(grep -m3 -E 'reason|INDETERMINATE' out.txt | tr '\n' ' ')"
  done
}
