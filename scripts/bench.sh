#!/usr/bin/env bash
# Builds the bench tree and measures, in one run on this machine:
#   - SHA-1/256/512 throughput of the hash façade over a 256 MB file against `openssl dgst` on the same file
#     (goal: ratio >= 0.9);
#   - RSA-2048 signing through TElRSAPublicKeyCrypto against one raw libgcrypt call (goal: overhead < 10%).
#   - is-signed of a 200 MB PDF of 20 000 pages against `qpdf --check` on the same file (goal: ratio <= 0.2, peak
#     memory <= 64 MB whatever the file size).
#   - an invisible PDF signature of a 100 MB PDF against `pdfsig -add-signature` with the same key in an NSS
#     database (goal: time <= 1.0 x pdfsig, peak memory <= 64 MB whatever the file size).
# It reports; it never fails on a timing. Usage: scripts/bench.sh [SIZE_MB] (default 256).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${1:-256}
"$top/scripts/build.sh" bench >/dev/null
bin="$top/build/bench/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data.bin"
head -c $((size_mb * 1024 * 1024)) /dev/zero |
  openssl enc -aes-128-ctr -K 000102030405060708090A0B0C0D0E0F -iv 00000000000000000000000000000000 >"$data"
cat "$data" >/dev/null  # into the page cache, as for both contenders below

best_openssl() {  # seconds of the fastest of three runs
  local best="" t
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT=%R; time openssl dgst -"$1" "$data" >/dev/null; } 2>&1 )
    if [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

echo "== hash throughput over ${size_mb} MB (MB/s; ratio = facade / openssl, goal >= 0.9)"
"$bin/zs_hash_bench" "$data" 3 2>/dev/null >"$work/hash.txt"
printf '%-7s %12s %12s %12s %12s %8s\n' digest facade-file facade-mem gcrypt-mem openssl ratio
for d in SHA1 SHA256 SHA512; do
  stream=$(awk -v d="$d" '$2 == d && $3 == "facade-stream" { print $4 }' "$work/hash.txt")
  mem=$(awk -v d="$d" '$2 == d && $3 == "facade-memory" { print $5 }' "$work/hash.txt")
  raw=$(awk -v d="$d" '$2 == d && $3 == "gcrypt-memory" { print $5 }' "$work/hash.txt")
  o=$(best_openssl "$(tr A-Z a-z <<<"$d")")
  awk -v d="$d" -v s="$stream" -v m="$mem" -v g="$raw" -v o="$o" -v mb="$size_mb" 'BEGIN {
    bytes = mb * 1048576; fs = bytes / s / 1e6; os = (o > 0 ? bytes / o / 1e6 : 0);
    printf "%-7s %12.1f %12.1f %12.1f %12.1f %8.2f\n", d, fs, m, g, os, (os > 0 ? fs / os : 0) }'
done

echo "== RSA-2048 signature of a SHA-256 digest (ms per signature; goal: overhead < 10%)"
"$bin/zs_rsa_bench" 50 5 2>/dev/null | awk '$2 == "overhead" { printf "overhead of the facade: %s%%\n", $3; next }
  { printf "%-40s %8s\n", $2, $3 }'

# The signing roads through the CLI (the exports, as the host calls them), against their peers on the same data.
cli="$top/build/bench/bin/zelvarsign"
measure="python3 $top/bench/measure.py"
pfx="$top/examples/demo-signer.pfx"
pass="$top/examples/demo-password.txt"
openssl pkcs12 -legacy -in "$pfx" -passin file:"$pass" -nokeys -clcerts -out "$work/signer.crt" 2>/dev/null
openssl pkcs12 -legacy -in "$pfx" -passin file:"$pass" -nocerts -nodes -out "$work/signer.key" 2>/dev/null
best_of_three() {  # prints "SECONDS PEAK_KB" of the fastest of three runs
  local best="" line
  for _ in 1 2 3; do
    line=$($measure "$@")
    if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

echo "== detached SHA-256 signature of the ${size_mb} MB file (goal: time <= 1.2 x openssl, peak memory <= 1.1 x file)"
ours=$(best_of_three "$cli" sign-detached "$data" --out "$work/x.p7s" --cert "$pfx" --password-file "$pass" --hash sha256)
theirs=$(best_of_three openssl cms -sign -binary -outform DER -md sha256 -in "$data" -signer "$work/signer.crt" \
  -inkey "$work/signer.key" -out "$work/openssl.p7s")
awk -v o="$ours" -v t="$theirs" -v mb="$size_mb" 'BEGIN {
  split(o, a, " "); split(t, b, " "); file_kb = mb * 1024;
  printf "zelvarsign %7.3f s %8d kB peak | openssl cms %7.3f s %8d kB peak\n", a[1], a[2], b[1], b[2];
  printf "time ratio %.2f, peak memory / file size %.2f\n", a[1] / b[1], a[2] / file_kb }'

echo "== UOZI protocol over 1000 files of 1 MB (goal: time <= 1.1 x sha512sum)"
mkdir -p "$work/uozi"
{ printf 'benchmark\r\n----\r\n'; for i in $(seq 1 1000); do printf 'f%04d.bin\r\n' "$i"; done; } >"$work/uozi/list.dat"
head -c $((1000 * 1024 * 1024)) "$data" 2>/dev/null | split -b 1048576 -d -a 4 --additional-suffix=.bin - "$work/uozi/g"
i=1; for f in "$work"/uozi/g*.bin; do mv "$f" "$(printf '%s/uozi/f%04d.bin' "$work" "$i")"; i=$((i + 1)); done
while ((i <= 1000)); do head -c 1048576 "$data" >"$(printf '%s/uozi/f%04d.bin' "$work" "$i")"; i=$((i + 1)); done
cat "$work"/uozi/*.bin >/dev/null
ours=$(best_of_three "$cli" sign-uozi "$work/uozi/list.dat" --cert "$pfx" --password-file "$pass")
theirs=$(cd "$work/uozi" && best_of_three sh -c 'sha512sum f*.bin')
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "zelvarsign sign-uozi %7.3f s | sha512sum %7.3f s | time ratio %.2f\n", a[1], b[1], a[1] / b[1] }'

echo "== invisible PDF signature of a 100 MB PDF (goal: time <= 1.0 x pdfsig -add-signature, peak memory <= 64 MB)"
python3 "$top/bench/make_big_pdf.py" "$work/sign.pdf" 100
nss="$work/nssdb"
mkdir -p "$nss"
certutil -N -d "sql:$nss" --empty-password
printf '%s' "$(cat "$pass")" >"$work/pk12.pass"
pk12util -i "$pfx" -d "sql:$nss" -w "$work/pk12.pass" -K "" >/dev/null 2>&1
nick=$(certutil -L -d "sql:$nss" | awk -F'  +' 'NR > 4 && $2 ~ /u/ { print $1; exit }')
cat "$work/sign.pdf" >/dev/null
ours=$(best_of_three "$cli" sign-pdf "$work/sign.pdf" --out "$work/big-ours.pdf" --invisible --cert "$pfx" \
  --password-file "$pass")
theirs=$(best_of_three sh -c "rm -f '$work/big-pdfsig.pdf'; pdfsig -add-signature -nssdir 'sql:$nss' -nick '$nick' \
  '$work/sign.pdf' '$work/big-pdfsig.pdf' >/dev/null")
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "zelvarsign sign-pdf %7.3f s %8d kB peak | pdfsig -add-signature %7.3f s %8d kB peak\n", a[1], a[2], b[1], b[2];
  printf "time ratio %.2f, peak memory %.1f MB\n", a[1] / b[1], a[2] / 1024 }'

echo "== is-signed of a 200 MB PDF of 20 000 pages (goal: time <= 0.2 x qpdf --check, peak memory <= 64 MB)"
python3 "$top/bench/make_bench_pdf.py" "$work/big.pdf" 20000 200
cat "$work/big.pdf" >/dev/null
ours=$(best_of_three "$cli" is-signed "$work/big.pdf")
theirs=$(best_of_three qpdf --check "$work/big.pdf")
awk -v o="$ours" -v t="$theirs" 'BEGIN { split(o, a, " "); split(t, b, " ");
  printf "zelvarsign is-signed %7.3f s %8d kB peak | qpdf --check %7.3f s %8d kB peak\n", a[1], a[2], b[1], b[2];
  printf "time ratio %.3f, peak memory %.1f MB\n", a[1] / b[1], a[2] / 1024 }'
