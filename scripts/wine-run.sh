#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in a Czech locale (ANSI code page 1250, Czech regional
# formats, as on the host's machines) and in the Wine prefix of the test run, never in the developer's home.
set -euo pipefail
if [[ -z "${WINEPREFIX:-}" ]]; then
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zs-wine.XXXXXX")/prefix
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$(dirname "$WINEPREFIX")"' EXIT
fi
export WINEPREFIX WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LC_ALL=${ZS_WINE_LOCALE:-cs_CZ.UTF-8}
# A program that waits for a Wine server that crashed would wait for ever; no test program runs this long.
limit=(timeout --kill-after=10 "${ZS_WINE_TIMEOUT:-900}")
[[ -t 0 ]] && limit=(timeout --foreground "${ZS_WINE_TIMEOUT:-900}")   # a prompt still reads the terminal
"${limit[@]}" wine "$@"
