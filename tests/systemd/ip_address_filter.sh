#!/usr/bin/env bash
# Runs inside scripts/in-container: who may connect, with the drop-in the
# service page (docs/service.md) shows. With IPAddressDeny=any and
# IPAddressAllow=127.0.0.1 a client from 127.0.0.2 gets no connection, and one
# from 127.0.0.1 the stream.
# Exits 77 (a skip) when the container's systemd cannot filter IP addresses
# (it needs BPF programs on control groups of the unified hierarchy: run by
# scripts/in-container --bpf), saying why.
#   ip_address_filter.sh BUILD_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
port=8001
url=http://127.0.0.1:$port/

write_settings <<INI
kelvane = $build/drivers/sim/libkelvane_sim.so
tuner = 11778000 V 27500000 3/4
pids = 256
listen_ip = 0.0.0.0
listen_port = $port
refresh = 1000
log_send_info = 0
max_buffering_time = 100
INI

# The service page's drop-in, with this host's address as the viewers' network.
drop_in viewers <<UNIT
[Service]
IPAddressDeny=any
IPAddressAllow=127.0.0.1
UNIT
install_unit
systemctl start "$unit" || fail "the instance did not start"

# A client from outside the range: no connection within 3 s.
scratch=$(mktemp -d)
status=0
curl -sS --interface 127.0.0.2 --connect-timeout 3 --max-time 4 -o "$scratch/denied" "$url" \
  2>"$scratch/denied.err" || status=$?
# curl keeps the stream, without the response header.
received() { stat -c %s "$1" 2>/dev/null || echo 0; }
if [[ $(received "$scratch/denied") -gt 0 ]]; then
  # systemd filters addresses with BPF programs on the unit's control group,
  # which it has only on the unified hierarchy (cgroup v2).
  hierarchy=$(stat -fc %T /sys/fs/cgroup)
  if [[ $hierarchy != cgroup2fs ]]; then
    echo "ip_address_filter: skipped: the container's /sys/fs/cgroup is $hierarchy, not the" \
      "unified hierarchy (cgroup2fs) that systemd's IP address filter needs"
    systemctl stop "$unit"
    exit 77
  fi
  # systemd says so when the kernel refuses it the BPF programs.
  refused=$(journalctl --no-pager -b -o cat | grep -m1 "does not support BPF/cgroup firewalling" || true)
  if [[ -n $refused ]]; then
    echo "ip_address_filter: skipped: $refused"
    systemctl stop "$unit"
    exit 77
  fi
  fail "a client from 127.0.0.2 was served despite IPAddressDeny=any"
fi
echo "ip_address_filter: the client from 127.0.0.2 got nothing (curl: $status, $(cat "$scratch/denied.err"))"

# A client from the range gets the header and the stream.
status=0
curl -sS --max-time 2 -o "$scratch/allowed" "$url" 2>/dev/null || status=$?
[[ $status == 28 ]] || fail "the client from 127.0.0.1 ended with curl status $status"
[[ $(received "$scratch/allowed") -gt 10000 ]] || fail "no stream for 127.0.0.1"
[[ $(head -c 1 "$scratch/allowed" | od -An -tx1 | tr -d ' ') == 47 ]] ||
  fail "what 127.0.0.1 got is no transport stream"

log=$(journalctl --no-pager -o cat "_SYSTEMD_UNIT=$unit")
grep -q "Client from 127.0.0.1:" <<<"$log" || fail "the allowed client was not named"
if grep -q "Client from 127.0.0.2:" <<<"$log"; then fail "the denied client was accepted"; fi
systemctl stop "$unit"
echo "ip_address_filter: 127.0.0.2 refused, 127.0.0.1 served"
