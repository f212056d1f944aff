#!/usr/bin/env bash
# The shared library exports exactly the twelve names of the plug-in interface, nothing more.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
names=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWDB]$/ {print $3}' | sort)
if diff <(sort "$here/exports.txt") <(echo "$names"); then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
