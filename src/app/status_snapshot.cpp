#include "app/status_snapshot.h"

#include "intake/counters.h"
#include "intake/in_buffer.h"
#include "intake/stream_sinks.h"
#include "intake/ts_check.h"
#include "platform/clock.h"
#include "server/server_record.h"
#include "tuner/tuner.h"

namespace tesmira {

int64_t program_started_ms() {
  static const int64_t started = platform::unix_time_ms();
  return started;
}

void read_line_figures(StatusSnapshot& s) {
  const StreamCounters& counters = stream_counters();
  const InBuffer& input = in_buffer();
  s.payload_bytes = counters.bytes_in.load();
  s.continuity_errors = counters.discontinuities.load();
  s.sent_bytes = counters.bytes_sent.load();
  s.buffer_fill_bytes = input.fill.load();
  s.client_connected = input.client_connected.load() != 0;
}

void read_file_figures(StatusSnapshot& s) {
  s.taken_ms = platform::unix_time_ms();
  s.started_ms = program_started_ms();

  const TunedChannel channel = tuned_channel();
  s.frequency = channel.frequency;
  s.polarisation = channel.polarisation;
  s.symbol_rate = channel.symbol_rate;

  const StreamCounters& counters = stream_counters();
  s.dropped_deliveries = counters.deliveries_dropped.load();
  s.dropped_bytes = counters.bytes_dropped.load();
  // Set once by start-up, on this thread.
  s.buffer_size_bytes = in_buffer().buffer_capacity;

  const ReinitRecord reinits = reinit_record();
  s.reinits = reinits.count;
  s.last_reinit_ms = reinits.last_ms;

  // The server records its client before it sets client_connected, so a
  // client seen as connected is found here (unless it has gone since).
  if (s.client_connected) {
    if (const std::optional<ServedClient> client = served_client()) {
      s.client_address = client->address;
      s.client_since_ms = client->since_ms;
    }
  }

  s.viewers = viewer_figures();
  s.outputs = output_figures();
  s.sinks = stream_sinks().figures();
  if (s.sinks.size() < 2) s.sinks.clear();

  const PidCounts& counts = packet_checker().assembly.counts;
  s.pids.clear();
  for (int32_t pid = 0; pid < kPidCount; ++pid) {
    const auto i = static_cast<std::size_t>(pid);
    const uint64_t packets = counts.packets[i].load(std::memory_order_relaxed);
    if (packets == 0) continue;
    s.pids.push_back({pid, packets, counts.breaks[i].load(std::memory_order_relaxed)});
  }
}

}  // namespace tesmira
