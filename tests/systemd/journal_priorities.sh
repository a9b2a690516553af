#!/usr/bin/env bash
# Runs inside scripts/in-container: the log's priorities under a real
# journald. An instance starts with a settings file that gives one warning
# (a PID item read as 0) and a driver that refuses the DiSEqC 1.1 command (a
# failure the tuning goes on after). The journal must show exactly that
# failure at priority err, the warning besides at warning, and the rest at
# info, each message as the program wrote it, without the prefix.
#   journal_priorities.sh BUILD_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

# The program's own messages (its output, not the service manager's lines
# about the unit) from `priority` up, without the time stamps.
messages() {
  journalctl --no-pager -o cat "_SYSTEMD_UNIT=$unit" _TRANSPORT=stdout -p "$1" | sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{2} //'
}

write_settings <<INI
kelvane = $build/drivers/sim/libkelvane_sim.so
tuner = 11778000 V 27500000 3/4
diseqc11 = 3
pids = 0 256 40g6
listen_ip = 127.0.0.1
listen_port = 8001
refresh = 1000
INI
write_sim_config 'fail.SendDiseqCmd = always'
install_unit
systemctl start "$unit" || fail "the instance did not start"

legend='!!  c=client connection, s=sended to client, b=buffer size'
for _ in $(seq 600); do
  messages info | grep -qxF "$legend" && break
  sleep 0.1
done
messages info | grep -qxF "$legend" || fail "the start-up's lines did not reach the journal"

err=$(messages err)
warnings=$(messages warning)
notice=$(messages notice)
[[ $err == "SendDiseqCmd failed." ]] || fail "priority err holds: '$err'"
expected=$'warning: pids item "40g6" read as 0\nSendDiseqCmd failed.'
[[ $warnings == "$expected" ]] || fail "priority warning holds: '$warnings'"
[[ $notice == "$warnings" ]] || fail "lines between warning and info: '$notice'"
# Everything else is info, and comes as written: no prefix left in the text.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
messages info | grep -qxF "tesmira $version" || fail "the banner is not an info line as written"
if messages debug | grep -q '^<[0-9]>'; then fail "a prefix stayed in the text"; fi

stop_cleanly

# The unit forbids real-time scheduling: priority 2 runs at nice -20, and
# the warning after the priority line says so.
sed -i 's/^diseqc11 = 3$/priority = 2/' "$card/tesmira.ini"
systemctl start "$unit" || fail "the realtime instance did not start"
run=$(property InvocationID)
realtime=$'Priority: Realtime\nPriority Realtime not granted: the round-robin real-time policy refused (Operation not permitted); root, CAP_SYS_NICE or an "rtprio" limit of 1 in /etc/security/limits.conf would allow it, where no RestrictRealtime= of a systemd unit forbids it; running at nice -20'
for _ in $(seq 600); do
  got=$(journalctl --no-pager -o cat "_SYSTEMD_INVOCATION_ID=$run" _TRANSPORT=stdout | sed -E 's/^[0-9:.]{11} //' | grep -A1 -x "Priority: Realtime" || true)
  [[ $got == "$realtime" ]] && break
  sleep 0.1
done
[[ $got == "$realtime" ]] || fail "the realtime start said: '$got'"
systemctl stop "$unit"
echo "journal_priorities: err shows the failure alone, warning the warning too; realtime runs at nice -20"
