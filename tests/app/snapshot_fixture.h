// Snapshots for the status files' tests: one of a run with a client
// connected, and one with nothing known yet.
#pragma once

#include "app/status_snapshot.h"

namespace tesmira::test {

// A client served, a signal report, two PIDs; the largest 64-bit count.
inline StatusSnapshot busy_snapshot() {
  StatusSnapshot s;
  s.taken_ms = 1717243265432;
  s.started_ms = 1717243200123;
  s.frequency = 11778000;
  s.polarisation = 1;
  s.symbol_rate = 27500000;
  s.payload_bytes = 5000000000ULL;  // past 32 bits
  s.continuity_errors = 3;
  s.sent_bytes = 18446744073709551615ULL;
  s.dropped_deliveries = 2;
  s.dropped_bytes = 24064;
  s.buffer_fill_bytes = 12032;
  s.buffer_size_bytes = 20000000;
  s.reinits = 1;
  s.last_reinit_ms = 1717243230000;
  s.client_connected = true;
  s.client_address = "127.0.0.1:40312";
  s.client_since_ms = 1717243201500;
  s.signal = SignalReading{.has_level_quality = true, .level = 80, .quality = 90};
  s.pids = {{0, 120, 0}, {256, 9000000000ULL, 3}};
  return s;
}

// The busy run with the viewers' port served: two viewers, one of chosen PIDs,
// counts past 32 bits.
inline StatusSnapshot snapshot_with_viewers() {
  StatusSnapshot s = busy_snapshot();
  ViewerFigures v;
  v.max_clients = 16;
  // Refused: one request that could not be read, two at a full port.
  v.counts = {2, 7, 1, {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, 6000000000ULL};
  v.list = {{"192.168.1.30:50412", "/", 1717243210000, 5000000000ULL, 18800, ""},
            {"127.0.0.1:40400", "/pids/0,17,256", 1717243260000, 1000000, 0, "0,17,256"}};
  v.filters = 2;
  s.viewers = v;
  return s;
}

// Start-up: no channel, no client, no report, no PID seen.
inline StatusSnapshot empty_snapshot() {
  StatusSnapshot s;
  s.taken_ms = 1717243200123;
  s.started_ms = 1717243200123;
  return s;
}

}  // namespace tesmira::test
