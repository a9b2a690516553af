#!/usr/bin/env bash
# Runs inside scripts/in-container: an instance whose port another program
# holds serves nothing, so the unit must not be active: it stays starting,
# its status says why, and the journal's failures show the retry line once.
# Once the port is free the unit becomes active and its status names what is
# served. A port that never comes ends the start at the start timeout.
#   port_taken.sh BUILD_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

holder=
port_held() { [[ -n $(ss -Htln 'sport = :8001') ]]; }
# Holds 127.0.0.1:8001 (listening) until release_port.
hold_port() {
  systemd-socket-activate -l 127.0.0.1:8001 sleep infinity >/dev/null 2>&1 &
  holder=$!
  wait_for port_held || fail "could not hold port 8001"
}
release_port() {
  kill "$holder"
  wait "$holder" || true
}

# The program's own messages of this run at `priority` and above.
messages() {
  journalctl --no-pager -o cat "_SYSTEMD_INVOCATION_ID=$(property InvocationID)" _TRANSPORT=stdout -p "$1" |
    sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{2} //'
}
active() { [[ $(property ActiveState) == active ]]; }
retries() { [[ $(messages info | grep -cxF "error on listen 8001 port") -ge $1 ]]; }

write_settings <<INI
kelvane = $build/drivers/sim/libkelvane_sim.so
tuner = 11778000 V 27500000 3/4
pids = 256
listen_ip = 127.0.0.1
listen_port = 8001
refresh = 1000
INI
install_unit

hold_port
systemctl start --no-block "$unit"
wait_for retries 3 || fail "the bind was not retried"
why="Cannot bind 127.0.0.1:8001: Address already in use; another program serves this port"
[[ $(property ActiveState) == activating ]] || fail "with the port taken the unit is $(property ActiveState)"
[[ $(property StatusText) == "$why" ]] || fail "the unit's status: '$(property StatusText)'"
err=$(messages err)
[[ $err == "error on listen 8001 port"$'\n'"$why" ]] || fail "priority err holds: '$err'"

release_port
wait_for active || fail "the unit did not become active once the port was free"
[[ $(property StatusText) == "Listening on 127.0.0.1:8001" ]] || fail "the unit's status: '$(property StatusText)'"
stop_cleanly

# A port that never comes: the start ends at the start timeout.
drop_in start-timeout <<UNIT
[Service]
TimeoutStartSec=5s
Restart=no
UNIT
systemctl daemon-reload
hold_port
if systemctl start "$unit"; then fail "the start succeeded without the port"; fi
[[ $(property Result) == timeout ]] || fail "the start ended with result $(property Result)"
release_port
echo "port_taken: starting while the port is taken, with the reason; active once it is free; a start timeout without it"
