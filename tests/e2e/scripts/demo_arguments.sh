#!/usr/bin/env bash
# scripts/demo refuses what is not a port, and a port that is taken, at once:
# with the reason, an exit code of its own, and before it installs or builds
# anything.
#   demo_arguments.sh SOURCE_DIR
set -euo pipefail

demo=${1:?usage: demo_arguments.sh SOURCE_DIR}/scripts/demo
work=$(mktemp -d)
listener=
trap '[[ -n $listener ]] && kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
failed=0

# expect CODE TEXT ARG...: the demo with ARG... ends with CODE and says TEXT.
expect() {
  local code=$1 text=$2 got=0
  shift 2
  BUILD_DIR=$work/never-built timeout 60 "$demo" "$@" >"$work/out" 2>&1 || got=$?
  if [[ $got != "$code" ]] || ! grep -qF -- "$text" "$work/out" || grep -q 'building' "$work/out" ||
    [[ -e $work/never-built ]]; then
    echo "demo_arguments: demo $*: exit $got (want $code), said:" >&2
    sed 's/^/  /' "$work/out" >&2
    failed=1
  fi
}

expect 2 "demo: --port 0: not a port number from 1 to 65535" --port 0
expect 2 "demo: --port 65536: not a port number from 1 to 65535" --port 65536
expect 2 "demo: --port 80a: not a port number from 1 to 65535" --port 80a
expect 2 "demo: --port -1: not a port number from 1 to 65535" --port=-1
expect 2 "usage: scripts/demo [--port N]" --port
expect 2 "demo: unknown argument: 8001" 8001

# A port someone listens on already.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(120)
' >"$work/port" &
listener=$!
for _ in $(seq 600); do
  [[ -s $work/port ]] && break
  sleep 0.1
done
port=$(cat "$work/port")
expect 1 "demo: port $port of 127.0.0.1 is in use already; choose another with --port N" \
  --port "$port"

exit "$failed"
