#!/usr/bin/env bash
# Configures and builds the trees: native (libzelvarsigner.so, CLI, tests), asan (the same with ASan+UBSan),
# mingw (ZelvarSigner.dll, zelvarsign.exe, tests for Wine), fuzz (libFuzzer targets with clang).
# Usage: scripts/build.sh [native] [asan] [mingw] [fuzz]   (default: native mingw)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
trees=("$@")
((${#trees[@]})) || trees=(native mingw)
jobs=${ZS_JOBS:-$(nproc)}   # ZS_JOBS caps parallel compiles and tests on a shared machine
# Four trees from scratch take long on a small machine: compile through ccache when it is there, with paths made
# relative to the tree's top and the build folder left out of the hash, so that another clone of the same sources
# (CI's) finds the objects of this one (their debug information then names the first clone's build folder).
if command -v ccache >/dev/null 2>&1 && [[ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
  export CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}   # four trees take about 4 GB
fi

for t in "${trees[@]}"; do
  case "$t" in
    native) args=() ;;
    asan) args=(-DZS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    mingw) args=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw32.cmake") ;;
    fuzz) args=(-DZS_FUZZ=ON -DZS_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    bench) args=(-DZS_BENCH=ON -DZS_TESTS=OFF -DCMAKE_BUILD_TYPE=Release) ;;
    *) echo "build.sh: unknown tree '$t'" >&2; exit 2 ;;
  esac
  echo "== build $t"
  cmake -S . -B "build/$t" -G Ninja "${args[@]}" >/dev/null
  cmake --build "build/$t" -j "$jobs"
done
