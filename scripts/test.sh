#!/usr/bin/env bash
# Sets everything up, builds every tree and runs all tests: native, under ASan+UBSan, the fuzz targets briefly,
# and the Windows build under Wine (in a Wine prefix made for this run). Exits non-zero when any test fails.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# CI runs without standard input: every program of the run reads an empty one, never the terminal.
exec </dev/null

bash scripts/setup.sh || exit 1
trees=(native asan mingw)
[[ -d fuzz && -f fuzz/CMakeLists.txt ]] && trees+=(fuzz)
bash scripts/build.sh "${trees[@]}" || exit 1

status=0
run() {
  echo "== $1"
  shift
  "$@" || status=1
}
jobs=${ZS_JOBS:-$(nproc)}   # ZS_JOBS caps parallel compiles and tests on a shared machine
# No test waits for ever: a hung one fails by name and the run goes on.
test_timeout=${ZS_TEST_TIMEOUT:-1200}

run "native tests" ctest --test-dir build/native --output-on-failure -j "$jobs" --timeout "$test_timeout"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run "sanitizer tests" ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout "$test_timeout"
if [[ " ${trees[*]} " == *" fuzz "* ]]; then
  run "fuzz targets" bash scripts/fuzz.sh "${ZS_FUZZ_SECONDS:-20}"
fi

# A Wine prefix of this run only; nothing depends on the developer's home.
wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine.XXXXXX")
export WINEPREFIX=$wine_tmp/prefix
trap 'WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1; rm -rf "$wine_tmp"' EXIT
scripts/wine-run.sh wineboot -i </dev/null >/dev/null 2>&1
# A new prefix finishes its set-up in the background after wineboot returns; programs started meanwhile can find
# its registry half written (the certificate stores above all). Wait until it is done.
timeout 120 wineserver -w >/dev/null 2>&1 || true
# Wine 8.0's server crashes now and then while one program lists the system's handles (most likely libgcrypt, which
# gathers entropy that way on Windows) and other programs start or end: every program of the prefix
# then ends at once, with status 0 and nothing done, or waits for ever for the lost server. The more programs run
# at once, the more often (two tests at once still lost programs in most runs; one program after the other lost
# none of 160); so the Windows tests run one at a time, every Wine program has a time limit
# (scripts/wine-run.sh), and a Windows test that fails is run again, up to twice more: a fault of ours fails every
# time, and the first output stays in the log.
run "Windows tests under Wine" ctest --test-dir build/mingw --output-on-failure -j 1 \
  --timeout "$test_timeout" --repeat until-pass:3

if ((status)); then echo "== some tests FAILED"; else echo "== all tests passed"; fi
exit $status
