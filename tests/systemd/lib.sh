# Sourced by the scripts that run inside scripts/in-container, after their
# `set -euo pipefail`, as
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
# with the script's BUILD_DIR argument: the build as the container sees it
# (tesmira, tesmira@.service and the simulated receiver). One instance, card0,
# installed from that build.
# shellcheck shell=bash

name=$(basename "$0" .sh)
build=${1:?usage: $name.sh BUILD_DIR}
unit=tesmira@card0.service
card=/etc/tesmira/card0

# Says what went wrong, with the unit's status and journal (and what the
# script's own `fail_details`, where it has one, adds), and exits 1.
fail() {
  echo "$name: $*" >&2
  systemctl status --no-pager "$unit" >&2 || true
  journalctl --no-pager -u "$unit" >&2 || true
  if declare -F fail_details >/dev/null; then fail_details >&2 || true; fi
  exit 1
}

# Waits up to 60 s for `$@` to succeed.
wait_for() {
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The unit's property `$1`.
property() { systemctl show -p "$1" --value "$unit"; }

# Writes the card's settings, tesmira.ini, from standard input.
write_settings() {
  mkdir -p "$card"
  cat >"$card/tesmira.ini"
}

# Gives the simulated receiver the configuration lines `$@`.
write_sim_config() {
  mkdir -p "$card"
  printf '%s\n' "$@" >"$card/sim.conf"
  echo "KELVANE_SIM_CONFIG=$card/sim.conf" >"$card/environment"
}

# Writes the unit's drop-in `$1`.conf from standard input.
drop_in() {
  mkdir -p /etc/systemd/system/tesmira@.service.d
  cat >"/etc/systemd/system/tesmira@.service.d/$1.conf"
}

# Installs the build's unit with a drop-in that runs the build's binary, and
# has systemd read it with the drop-ins written before; makes the unit's user,
# as the package does.
install_unit() {
  systemd-sysusers "$build/tesmira.sysusers"
  cp "$build/tesmira@.service" /etc/systemd/system/
  drop_in test <<UNIT
[Service]
ExecStart=
ExecStart=$build/tesmira
UNIT
  systemctl daemon-reload
}

# Whether the journal holds at least `$1` status lines of the unit.
status_lines() { [[ $(journalctl -q --no-pager -u "$unit" | grep -c ' in: ') -ge $1 ]]; }

# Stops the instance; it must exit with 0.
stop_cleanly() {
  systemctl stop "$unit"
  [[ $(property ExecMainStatus) == 0 ]] || fail "the stop's exit code: $(property ExecMainStatus)"
}
