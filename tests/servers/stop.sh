#!/usr/bin/env bash
# Stops the test servers that start.sh started in STATEDIR: only the processes named by its pid files, and only
# when such a process still is one of our servers (a pid may have been reused since).
set -uo pipefail
state=${1:?usage: stop.sh STATEDIR}
[[ -d "$state" ]] || exit 0
readonly wait_tenths=50
pids=()
for pidfile in "$state"/*.pid; do
  [[ -f "$pidfile" ]] || continue
  pid=$(tr -dc '0-9' <"$pidfile")
  [[ -n "$pid" && -r "/proc/$pid/cmdline" ]] || { rm -f "$pidfile"; continue; }
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  if [[ "$cmdline" == *tests/servers/* && "$cmdline" == *"--name $(basename "$pidfile" .pid) "* ]]; then
    kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  fi
done
for ((i = 0; i < wait_tenths && ${#pids[@]} > 0; i++)); do
  alive=()
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
  pids=("${alive[@]}")
  ((${#pids[@]})) && sleep 0.1
done
for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
rm -f "$state"/*.pid "$state"/*.port
echo "servers stopped"
exit 0
