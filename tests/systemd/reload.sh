#!/usr/bin/env bash
# Runs inside scripts/in-container: systemctl reload under a real systemd.
#   reload.sh BUILD_DIR
# An instance runs on one channel; its settings file then names another
# channel and another port, and `systemctl reload` makes the instance read it
# again: the unit stays active (its RELOADING=1 and READY=1 taken, no
# restart), the new channel is tuned, the port keeps its running value and
# the journal says so. A file with a fault then changes nothing, and the
# instance still stops cleanly with 0.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
port=8001

settings() {
  write_settings <<INI
kelvane = $build/drivers/sim/libkelvane_sim.so
tuner = $1
pids = 256
listen_ip = 127.0.0.1
listen_port = $2
refresh = 1000
INI
}

# The program's own messages, without the time stamps.
messages() {
  journalctl --no-pager -o cat "_SYSTEMD_UNIT=$unit" _TRANSPORT=stdout |
    sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{2} //'
}
# Whether the journal holds at least `$2` messages equal to `$1`.
logged() { [[ $(messages | grep -cxF "$1") -ge ${2:-1} ]]; }
# Whether a reload is done and the unit is back to active.
reloaded() { logged "$1" "${2:-1}" && [[ $(property ActiveState) == active ]]; }

settings "11778000 V 27500000 3/4" $port
install_unit
systemctl start "$unit" || fail "the instance did not start"
pid=$(property MainPID)

settings "12188000 H 27500000 5/6" 8002
systemctl reload "$unit" || fail "systemctl reload failed"
done_line="Reload: done; applied: tuner (the tuner was re-initialised); kept until a restart: listen_port."
wait_for reloaded "$done_line" || fail "the reload did not end as it should"
logged "Freq=12188000 SR=27500000 Pol=H/L FEC=5/6 Modulation=AUTO" ||
  fail "the new channel was not tuned"
logged "Reload: listen_port needs a restart to change from \"$port\" to \"8002\"; it stays \"$port\" until then." ||
  fail "no line for the port that needs a restart"
[[ $(property MainPID) == "$pid" && $(property NRestarts) == 0 ]] ||
  fail "the reload restarted the instance"
[[ $(property SubState) == running ]] || fail "not running after the reload: $(property SubState)"
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "the running port no longer serves"
exec 3<&-
# The service manager ended the reload job and took both notices: no
# complaint about them.
journalctl --no-pager -o cat _PID=1 | grep -q "^Reloaded $unit" || fail "no end of the reload job"
if journalctl --no-pager -o cat _PID=1 | grep -iE "notif|invalid|MONOTONIC"; then
  fail "the service manager said something about the notices"
fi

# A fault changes nothing; the unit stays active all the same.
printf 'diseqc = POSITION_C\n' >>"$card/tesmira.ini"
systemctl reload "$unit" || fail "systemctl reload of a faulty file failed"
wait_for reloaded "Reload: tesmira.ini: incorrect diseqc: diseqc word \"POSITION_C\" not understood alone; a single word is POSITION_A or POSITION_B; every setting stays as it runs." ||
  fail "the faulty file was not refused"
[[ $(property MainPID) == "$pid" ]] || fail "the faulty reload restarted the instance"

stop_cleanly
echo "reload: reloaded in place, refused a faulty file, stopped cleanly"
