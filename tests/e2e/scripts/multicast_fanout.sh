#!/usr/bin/env bash
# Many viewers: ffmpeg copies tesmira's stream to UDP multicast and two
# receivers both get the programme. Runs inside a network namespace of its
# own with only the loopback interface (a multicast route on it), so that no
# packet can leave this machine.
#   multicast_fanout.sh TESMIRA SIM_DRIVER
set -euo pipefail

tesmira=${1:?usage: multicast_fanout.sh TESMIRA SIM_DRIVER}
driver=${2:?usage: multicast_fanout.sh TESMIRA SIM_DRIVER}

if [[ ${TESMIRA_IN_NETNS:-} != 1 ]]; then
  TESMIRA_IN_NETNS=1 exec unshare -rn "$0" "$@"
fi

group=239.255.42.1
port=5000
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'fail "line $LINENO: a command failed"' ERR
fail() {
  echo "multicast_fanout: $*" >&2
  for f in "$work"/*.log; do
    [[ -s $f ]] && { echo "--- $(basename "$f")" >&2; tail -20 "$f" >&2; }
  done
  exit 1
}
# wait_for FILE TEXT: until FILE holds TEXT, at most 30 s.
wait_for() {
  for _ in $(seq 300); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

ip link set lo up
ip link set lo multicast on
ip route add 239.255.0.0/16 dev lo

# A short programme: moving picture and a tone; PAT 0, SDT 17, PMT 4096,
# video 256, audio 257.
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
  -t 4 -map 0:v -map 1:a -c:v mpeg2video -b:v 800k -g 12 -c:a mp2 -b:a 128k \
  -f mpegts -muxrate 1200000 -mpegts_pmt_start_pid 4096 -mpegts_start_pid 256 "$work/card.ts"

cat >"$work/sim.conf" <<CONF
[transponder]
frequency = 11778000
polarisation = V
symbol_rate = 27500000
file = card.ts
CONF
cat >"$work/tesmira.ini" <<INI
kelvane = $driver
tuner = 11778000 V 27500000 3/4
pids = 0 17 4096 256 257
listen_ip = 127.0.0.1
listen_port = 8001
max_buffering_time = 100
log_send_info = 0
refresh = 1000
INI
(cd "$work" && KELVANE_SIM_CONFIG=$work/sim.conf exec "$tesmira" >"$work/tesmira.log" 2>&1) &
tesmira_pid=$!
pids+=("$tesmira_pid")
wait_for "$work/tesmira.log" "Waiting for client to connect..." || fail "tesmira did not start"

# Two receivers first, then the relay.
for n in 1 2; do
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -i "udp://$group:$port?reuse=1&timeout=20000000" -map 0 -c copy -t 3 \
    -f mpegts "$work/viewer$n.ts" >"$work/viewer$n.log" 2>&1 &
  pids+=("$!")
  viewers+=("$!")
done
ffmpeg -hide_banner -loglevel error -nostdin -i http://127.0.0.1:8001/ -map 0 -c copy \
  -f mpegts "udp://$group:$port?ttl=1&pkt_size=1316" >"$work/relay.log" 2>&1 &
pids+=("$!")

for v in "${viewers[@]}"; do
  wait "$v" || fail "a viewer failed"
done
for n in 1 2; do
  streams=$(ffprobe -v error -show_entries stream=codec_type -of default=nw=1:nk=1 \
    "$work/viewer$n.ts" | sort -u | tr '\n' ' ')
  [[ $streams == "audio video " ]] || fail "viewer $n got streams: '$streams'"
  frames=$(ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$work/viewer$n.ts")
  # The first line only; head would close the pipe under ffprobe, and the
  # SIGPIPE would end this script through pipefail.
  frames=${frames%%$'\n'*}
  ((frames >= 25)) || fail "viewer $n got $frames video frames"
done

kill -TERM "$tesmira_pid"
code=0
wait "$tesmira_pid" || code=$?
((code == 0)) || fail "tesmira ended with $code"
echo "multicast_fanout: both viewers got the programme"
