#!/usr/bin/env bash
# The DLL's export directory: its name, exactly the twelve undecorated names, and imports of Windows system DLLs only.
set -euo pipefail
dll=$1
here=$(cd "$(dirname "$0")" && pwd)
dump=$(${ZS_OBJDUMP:-i686-w64-mingw32-objdump} -p "$dll")
fail=0
grep -q '^Name .*ZelvarSigner.dll$' <<<"$dump" || { echo "export directory name is not ZelvarSigner.dll"; fail=1; }
names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^[[:space:]]*\[ *[0-9]+\]' | awk '{print $NF}' | sort)
if ! diff <(sort "$here/exports.txt") <(echo "$names"); then echo "export names differ"; fail=1; fi
# Windows' own DLLs and the C runtime that every Windows has; anything else means a dependency was not linked in.
allowed='^(kernel32|user32|advapi32|crypt32|ncrypt|wininet|version|ws2_32|msvcrt|bcrypt|ole32|shell32|secur32|ntdll)\.dll$'
while read -r imp; do
  if ! grep -qiE "$allowed" <<<"$imp"; then echo "imports non-system DLL: $imp"; fail=1; fi
done < <(awk '/DLL Name:/{print $3}' <<<"$dump")
if ((fail)); then echo "0 passed, 1 failed"; exit 1; fi
echo "1 passed, 0 failed"
