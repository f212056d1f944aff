#!/usr/bin/env bash
# XML benchmark, in one run on this machine (scripts/bench.sh runs it after the others):
#   - parse + inclusive canonicalization (with comments) of a SIZE_MB document by `zelvarsign c14n`, against
#     `xmllint --c14n` on the same file (goals: time ratio <= 0.5, peak memory <= 3 x the file size);
#   - load + save (xcmNone) of the same file by `zelvarsign c14n --method none` (goal: >= 150 MB/s);
#   - the per-phase figures of zs_xml_bench, and an enveloped signature of the file by the Windows build under Wine
#     (time and peak; the 32-bit process must not run out of its address space).
# It reports; it never fails on a timing. Usage: scripts/bench_xml.sh [SIZE_MB] (default 50); ZS_BENCH_CLI names
# the zelvarsign to measure (default: the bench tree's, built first).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${1:-50}
cli=${ZS_BENCH_CLI:-}
if [[ -z "$cli" ]]; then
  "$top/scripts/build.sh" bench >/dev/null
  cli="$top/build/bench/bin/zelvarsign"
fi
measure="python3 $top/bench/measure.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc="$work/doc.xml"
python3 "$top/bench/make_xml.py" "$size_mb" "$doc"
cat "$doc" >/dev/null  # into the page cache, for every contender
# This machine's timings of one command spread by a tenth or more from run to run (other work, the writeback of the
# previous run's output): the fastest of five runs, each writing a new file as a user's run would (the last run's
# output is removed first, outside the measured time).
runs=${ZS_BENCH_RUNS:-5}
fastest() {  # "SECONDS PEAK_KB" of the fastest of $runs runs (output to a file, as a user would)
  local best="" line
  for _ in $(seq "$runs"); do
    rm -f "$work/out"
    line=$($measure sh -c '"$@" > "'"$work"'/out"' sh "$@")
    if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
bytes=$(stat -c %s "$doc")
echo "== XML: parse + Canonical XML 1.0 with comments of a $((bytes / 1048576)) MB document"
echo "   (goal: time <= 0.5 x xmllint --c14n, peak memory <= 3 x file)"
ours=$(fastest "$cli" c14n "$doc" --method c14n-comments)
theirs=$(fastest xmllint --nonet --c14n "$doc")
awk -v o="$ours" -v t="$theirs" -v b="$bytes" 'BEGIN {
  split(o, a, " "); split(t, x, " "); file_kb = b / 1024;
  printf "zelvarsign c14n %7.3f s %8d kB peak | xmllint --c14n %7.3f s %8d kB peak\n", a[1], a[2], x[1], x[2];
  printf "time ratio %.2f, peak memory / file size %.2f (xmllint: %.2f)\n", a[1] / x[1], a[2] / file_kb,
         x[2] / file_kb }'
echo "== XML: load + save (xcmNone) of the same document (goal: >= 150 MB/s)"
ours=$(fastest "$cli" c14n "$doc" --method none)
awk -v o="$ours" -v b="$bytes" 'BEGIN { split(o, a, " ");
  printf "zelvarsign c14n --method none %7.3f s %8d kB peak: %.1f MB/s\n", a[1], a[2], b / 1048576 / a[1] }'
phases=${ZS_BENCH_XML_PHASES:-$top/build/bench/bin/zs_xml_bench}
if [[ -x "$phases" ]]; then
  echo "== XML phases inside one process (seconds, MB/s)"
  "$phases" "$doc" | awk '{ printf "%-8s %7.3f s %8.1f MB/s\n", $1, $2, $3 }'
fi

# The Windows build under Wine, a 32-bit process (2 GB of address space): an enveloped signature of the same
# document with the demo certificate, once (time and peak of the Wine process). Skipped without the mingw tree.
exe=${ZS_BENCH_WINE_EXE:-$top/build/mingw/bin/zelvarsign.exe}
if [[ -f "$exe" ]] && command -v wine >/dev/null; then
  echo "== XML: enveloped signature of the same document by the Windows build under Wine (32-bit)"
  export WINEPREFIX=$work/wine-prefix
  "$top/scripts/wine-run.sh" wineboot -i </dev/null >/dev/null 2>&1
  timeout 120 wineserver -w >/dev/null 2>&1 || true
  w() { "$top/scripts/wine-run.sh" winepath -w "$1" 2>/dev/null; }
  line=$($measure "$top/scripts/wine-run.sh" "$exe" sign-xml "$(w "$doc")" --out "$(w "$work/wine.signed.xml")" \
    --cert "$(w "$top/examples/demo-signer.pfx")" --password-file "$(w "$top/examples/demo-password.txt")")
  if [[ -s "$work/wine.signed.xml" ]]; then
    awk -v o="$line" -v b="$bytes" 'BEGIN { split(o, a, " ");
      printf "zelvarsign.exe sign-xml %7.3f s %8d kB peak (%.2f x file)\n", a[1], a[2], a[2] / (b / 1024) }'
  else
    echo "zelvarsign.exe sign-xml: no output (refused or failed) after ${line%% *} s"
  fi
  wineserver -k >/dev/null 2>&1 || true
fi
