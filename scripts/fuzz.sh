#!/usr/bin/env bash
# Runs every built libFuzzer target (build/fuzz/bin/*_fuzz) for SECONDS each, starting from its seeds in
# fuzz/corpus/NAME/ (copied to a scratch corpus, so the repository is never written). Fails when a target crashes,
# leaks, times out or runs out of memory; the reproducer is kept in build/fuzz/artifacts/.
# ZS_FUZZ_TREE=DIR uses another fuzz build tree than build/fuzz.
# Usage: scripts/fuzz.sh [SECONDS]   (default 20; build the tree first: scripts/build.sh fuzz)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
tree=${ZS_FUZZ_TREE:-$top/build/fuzz}   # another build tree of the fuzz kind may be named here
bin=$tree/bin
artifacts=$tree/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zs-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

shopt -s nullglob
targets=("$bin"/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "fuzz.sh: no fuzz targets in $bin (run scripts/build.sh fuzz)" >&2
  exit 1
fi
# The targets run side by side (at most ZS_JOBS, six, or the cores there are); each one's result is printed in order.
parallel=${ZS_JOBS:-$(nproc)}
((parallel > 6)) && parallel=6
run_target() {  # run_target TARGET: its exit status in $scratch/NAME.status
  local target=$1 name corpus seeds dict=()
  name=$(basename "$target" _fuzz)
  corpus=$scratch/$name
  mkdir -p "$corpus"
  seeds=$top/fuzz/corpus/$name
  [[ -d "$seeds" ]] && cp -r "$seeds/." "$corpus/"
  [[ $name == xml_tree ]] && cp -r "$top/fuzz/corpus/xml/." "$corpus/"  # the tree loader starts from the parser's seeds too
  # The store writers' target starts from the parser's seeds as well (the same documents, one copy kept).
  [[ $name == xml_tree_write && -d "$top/fuzz/corpus/xml" ]] && cp -r "$top/fuzz/corpus/xml/." "$corpus/"
  [[ $name == pdf_* && -f "$top/fuzz/pdf.dict" ]] && dict=(-dict="$top/fuzz/pdf.dict")  # PDF tokens to mutate with
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$target" "${dict[@]}" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$corpus" >"$scratch/$name.log" 2>&1
  echo $? >"$scratch/$name.status"
}
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  echo "== fuzz $name for ${seconds}s"
  if [[ "$(cat "$scratch/$name.status" 2>/dev/null)" == 0 ]]; then
    grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" | tr '\n' ' '
    echo
  else
    echo "fuzz.sh: $name FAILED; last lines of its log:" >&2
    tail -n 40 "$scratch/$name.log" >&2
    status=1
  fi
done
exit $status
