#!/usr/bin/env bash
# Sets everything up, builds the native and the Windows trees and runs the plug-in through its CLI on both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh native mingw

echo "== native: build/native/bin/zelvarsign version"
build/native/bin/zelvarsign version

wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine.XXXXXX")
export WINEPREFIX=$wine_tmp/prefix
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$wine_tmp"' EXIT
echo "== Windows under Wine: build/mingw/bin/zelvarsign.exe version"
scripts/wine-run.sh build/mingw/bin/zelvarsign.exe version
