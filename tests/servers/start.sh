#!/usr/bin/env bash
# Starts the local test servers (all on 127.0.0.1, each on a free port) and waits until every one has written its
# port into the state folder: the TSA with a trusted certificate ("tsa"), with an untrusted one ("tsa-untrusted")
# and with a trusted certificate for another host ("tsa-wrongname"), the portal stub ("portal") and the proxy
# ("proxy"). Servers of an earlier run in the same folder are stopped first. Needs the certificates of
# tests/fixtures/gen/40-tsa.sh in FIXTURES.
set -euo pipefail
state=${1:?usage: start.sh STATEDIR FIXTURES}
fixtures=${2:?usage: start.sh STATEDIR FIXTURES}
here=$(cd "$(dirname "$0")" && pwd)
readonly wait_tenths=150   # 15 s for every server together

bash "$here/stop.sh" "$state" >/dev/null
mkdir -p "$state"
state=$(cd "$state" && pwd)
fixtures=$(cd "$fixtures" && pwd)
for f in tsa-server.crt tsa-untrusted.crt tsa-wrongname.crt tsa-tsa.crt; do
  [[ -f "$fixtures/$f" ]] || { echo "start.sh: $fixtures/$f is missing (run the fixtures first)" >&2; exit 1; }
done

# name script certificate
servers=(
  "tsa tsa_server.py server"
  "tsa-untrusted tsa_server.py untrusted"
  "tsa-wrongname tsa_server.py wrongname"
  "portal portal.py server"
  "proxy proxy.py none"
)
for entry in "${servers[@]}"; do
  read -r name script cert <<<"$entry"
  rm -f "$state/$name".{port,pid,last,last.body,count,tunnels}
  # -B: no bytecode caches in the source tree.
  nohup python3 -B "$here/$script" --state "$state" --fixtures "$fixtures" --name "$name" --cert "$cert" \
    >"$state/$name.log" 2>&1 </dev/null &
done

for ((i = 0; i < wait_tenths; i++)); do
  missing=0
  for entry in "${servers[@]}"; do
    read -r name _ <<<"$entry"
    [[ -s "$state/$name.port" ]] || missing=1
  done
  ((missing)) || break
  sleep 0.1
done
status=0
for entry in "${servers[@]}"; do
  read -r name _ <<<"$entry"
  if [[ -s "$state/$name.port" ]]; then
    echo "$name: 127.0.0.1:$(cat "$state/$name.port")"
  else
    echo "start.sh: $name did not start:" >&2
    cat "$state/$name.log" >&2 || true
    status=1
  fi
done
exit $status
