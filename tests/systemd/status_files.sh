#!/usr/bin/env bash
# Runs inside scripts/in-container: the service unit's instance writes its
# metrics and status files in /run/tesmira/<card>/, the folder the unit gives
# it, for other users to read, and promtool accepts the metrics file. The
# folder outlives the instance with the files' last write: the node exporter,
# through a link from its folder, then serves tesmira_up 0 without an error.
#   status_files.sh BUILD_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
run=/run/tesmira/card0

exporter=
textfiles=/var/lib/tesmira-test/node-exporter
# What the folder holds, when the test fails.
fail_details() {
  ls -la "$run" /run/tesmira /run/private /run/private/tesmira
  [[ -n $exporter ]] && cat /var/lib/tesmira-test/exporter.log
}
trap '[[ -n $exporter ]] && kill "$exporter" 2>/dev/null || true' EXIT

write_settings <<INI
kelvane = $build/drivers/sim/libkelvane_sim.so
tuner = 11778000 V 27500000 3/4
pids = 256
listen_ip = 127.0.0.1
listen_port = 8001
refresh = 1
log_send_info = 0
metrics_file = $run/tesmira.prom
status_file = $run/status.json
INI

install_unit
systemctl start "$unit" || fail "the instance did not start"
# Two ticks: the second replaced the first's files.
wait_for status_lines 3 || fail "no status lines"
wait_for test -s "$run/status.json" || fail "no status file"
journalctl -q --no-pager -u "$unit" | grep -q "cannot write" && fail "a file could not be written"

# Another user reads them, as the node exporter does.
for f in tesmira.prom status.json; do
  setpriv --reuid=nobody --regid=nogroup --clear-groups cat "$run/$f" >/dev/null ||
    fail "$f is not readable by other users: $(stat -c '%A %U' "$run/$f")"
done
out=$(promtool check metrics <"$run/tesmira.prom" 2>&1) || fail "promtool: $out"
grep -q '"connected": false' "$run/status.json" || fail "status: $(cat "$run/status.json")"

# The node exporter reads the file through a link in its own folder.
mkdir -p "$textfiles"
ln -s "$run/tesmira.prom" "$textfiles/tesmira-card0.prom"
port=9109
prometheus-node-exporter --web.listen-address=127.0.0.1:$port --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$textfiles" \
  >/var/lib/tesmira-test/exporter.log 2>&1 &
exporter=$!
scrape() { curl -sf "http://127.0.0.1:$port/metrics"; }
wait_for scrape >/dev/null || fail "the node exporter does not answer"
scrape | grep -qx 'tesmira_up 1' || fail "the node exporter does not serve tesmira_up 1"

stop_cleanly
# The folder and its files stay, written a last time.
[[ -d $run ]] || fail "$run was removed at the stop"
grep -qx 'tesmira_up 0' "$run/tesmira.prom" || fail "the last write: $(cat "$run/tesmira.prom")"
grep -q '"up": false' "$run/status.json" || fail "the last status: $(cat "$run/status.json")"
out=$(scrape) || fail "the node exporter does not answer after the stop"
grep -qx 'node_textfile_scrape_error 0' <<<"$out" ||
  fail "the node exporter cannot read the file after the stop: $(grep textfile <<<"$out")"
grep -qx 'tesmira_up 0' <<<"$out" || fail "the node exporter does not serve tesmira_up 0"

# Started again, the instance writes in the same folder (owned afresh by its
# new user).
systemctl start "$unit" || fail "the instance did not start again"
wait_for grep -qx 'tesmira_up 1' "$run/tesmira.prom" || fail "no file written after the restart"
journalctl -q --no-pager -u "$unit" | grep -q "cannot write" && fail "a file could not be written"
stop_cleanly
echo "status_files: written in $run, readable by others, kept at the stop"
