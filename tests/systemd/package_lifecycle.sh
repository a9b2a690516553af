#!/usr/bin/env bash
# Runs inside scripts/in-container --writable: the package installed, upgraded,
# removed and purged with dpkg, while its instances run.
#   package_lifecycle.sh DEBS_DIR
# DEBS_DIR holds old/ and new/, one package each, new/ the higher version.
# Installed, the package makes the user tesmira and systemd reads the unit; a
# running instance (card0) and an enabled but stopped one (card1) are set up.
# The upgrade restarts card0 on the new program and leaves card1 stopped. The
# removal stops card0 cleanly (its files' last write says tesmira_up 0) and
# keeps the cards' settings; the purge removes the instances' links and
# runtime folders, and still keeps the settings.
set -euo pipefail

# lib.sh's BUILD_DIR is the packages' folder here: only its helpers are used.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
debs=$build
old=$(echo "$debs"/old/tesmira_*.deb)
new=$(echo "$debs"/new/tesmira_*.deb)
doc=/usr/share/doc/tesmira
log=/var/tmp/dpkg.log

fail_details() {
  cat "$log"
  ls -la /run/tesmira/ /run/tesmira/card0/ /etc/systemd/system/multi-user.target.wants/
}

# How often systemd has read its units again (daemon-reload) in this boot.
reloads() { journalctl -q --no-pager -b _PID=1 | grep -c 'Reloading' || true; }
# dpkg's view of the package: its status and version.
package_state() { dpkg-query -W -f='${db:Status-Status} ${Version}' tesmira 2>/dev/null || true; }
main_pid() { systemctl show -p MainPID --value "tesmira@$1.service"; }
active() { [[ $(systemctl is-active "tesmira@$1.service") == active ]]; }
# How often card0 has ended with exit code 0, as systemd says.
clean_ends() {
  journalctl -q --no-pager -u tesmira@card0.service |
    grep -c 'tesmira@card0.service: Deactivated successfully' || true
}
# Whether the instance has written its status line at least once since PID $2.
serving() {
  local pid
  pid=$(main_pid "$1")
  [[ $pid != 0 && $pid != "${2:-0}" ]] && active "$1" &&
    journalctl -q --no-pager -u "tesmira@$1.service" _PID="$pid" | grep -q ' in: '
}
# Runs dpkg with `$@`, its output kept for a failure report.
run_dpkg() { dpkg "$@" >"$log" 2>&1 || fail "dpkg $*: $(cat "$log")"; }

# The container's /etc is new, dpkg's database the host's: the users and
# groups that dpkg's permission overrides name must exist for dpkg to run.
while read -r user group _; do
  getent group "$group" >/dev/null || groupadd --system "$group"
  getent passwd "$user" >/dev/null || useradd --system --no-create-home -g "$group" "$user"
done </var/lib/dpkg/statoverride

# --- Install.
before=$(reloads)
run_dpkg -i "$old"
[[ $(package_state) == "installed $(dpkg-deb -f "$old" Version)" ]] || fail "installed: $(package_state)"
getent passwd tesmira >/dev/null || fail "the package did not make the user tesmira"
(($(reloads) > before)) || fail "the installation did not reload systemd"
for f in copyright changelog.gz README.md simulated-receiver.md; do
  [[ -f $doc/$f ]] || fail "$doc/$f is missing"
done
zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version >/dev/null ||
  fail "the changelog does not parse"

# Two cards on the simulated receiver, found by its bare name in lib/tesmira/.
for n in 0 1; do
  mkdir -p "/etc/tesmira/card$n"
  cat >"/etc/tesmira/card$n/tesmira.ini" <<INI
kelvane = libkelvane_sim.so
tuner = 11778000 V 27500000 3/4
pids = 256
listen_ip = 127.0.0.1
listen_port = 800$n
refresh = 1
log_send_info = 0
metrics_file = /run/tesmira/card$n/tesmira.prom
INI
done
systemctl enable --now tesmira@card0.service >"$log" 2>&1 || fail "card0 did not start"
systemctl enable tesmira@card1.service >"$log" 2>&1 || fail "card1 was not enabled"
wait_for serving card0 || fail "card0 does not serve"
pid=$(main_pid card0)
[[ $(ps -o user= -p "$pid") == tesmira ]] || fail "card0 runs as $(ps -o user= -p "$pid")"

# --- Upgrade: card0 restarted on the new program, card1 left stopped.
before=$(reloads)
run_dpkg -i "$new"
[[ $(package_state) == "installed $(dpkg-deb -f "$new" Version)" ]] || fail "upgraded: $(package_state)"
(($(reloads) > before)) || fail "the upgrade did not reload systemd"
wait_for serving card0 "$pid" || fail "card0 was not restarted after the upgrade"
new_pid=$(main_pid card0)
exe=$(readlink "/proc/$new_pid/exe")
[[ $exe == /usr/bin/tesmira ]] || fail "card0 runs $exe after the upgrade"
# The old program stopped cleanly (exit code 0), as systemd says.
(($(clean_ends) == 1)) || fail "the old program did not stop cleanly at the upgrade"
unclean=$(journalctl -q --no-pager -u tesmira@card0.service |
  grep -E 'Main process exited|Failed with result' || true)
[[ -z $unclean ]] || fail "an unclean end at the upgrade: $unclean"
[[ $(systemctl is-active tesmira@card1.service) == inactive ]] ||
  fail "card1, stopped, is $(systemctl is-active tesmira@card1.service) after the upgrade"

# --- Removal: card0 stopped cleanly, nothing of the program left running.
run_dpkg -r tesmira
[[ $(package_state) == "config-files $(dpkg-deb -f "$new" Version)" ]] || fail "removed: $(package_state)"
pgrep -x tesmira >/dev/null && fail "a tesmira still runs after the removal: $(pgrep -a -x tesmira)"
[[ ! -e /usr/bin/tesmira ]] || fail "/usr/bin/tesmira is still there"
(($(clean_ends) == 2)) || fail "card0 did not stop cleanly at the removal"
grep -qx 'tesmira_up 0' /run/tesmira/card0/tesmira.prom ||
  fail "card0's last write: $(cat /run/tesmira/card0/tesmira.prom)"
[[ -f /etc/tesmira/card0/tesmira.ini ]] || fail "the removal took the cards' settings"

# --- Purge: the instances' links and folders go, the settings stay.
run_dpkg -P tesmira
[[ -z $(package_state) || $(package_state) == "not-installed "* ]] || fail "purged: $(package_state)"
[[ ! -e $doc ]] || fail "$doc is still there"
links=$(find /etc/systemd/system -name 'tesmira@*.service')
[[ -z $links ]] || fail "links left by the purge: $links"
[[ ! -e /run/tesmira ]] || fail "/run/tesmira is still there"
[[ -f /etc/tesmira/card1/tesmira.ini ]] || fail "the purge took the cards' settings"
grep -q '/etc/tesmira' "$log" || fail "the purge does not say that /etc/tesmira is kept"
echo "package_lifecycle: installed, upgraded, removed and purged with dpkg"
