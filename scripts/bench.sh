#!/usr/bin/env bash
# Builds the bench tree and measures, in one run on this machine:
#   - SHA-1/256/512 throughput of the hash façade over a 256 MB file against `openssl dgst` on the same file
#     (goal: ratio >= 0.9);
#   - RSA-2048 signing through TElRSAPublicKeyCrypto against one raw libgcrypt call (goal: overhead < 10%).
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
