// The figures the status files are made from, taken once per status tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intake/stream_sinks.h"
#include "server/outputs.h"
#include "server/viewers.h"
#include "tuner/signal_report.h"

namespace tesmira {

// The counts of one PID the packet checker has seen.
struct PidFigures {
  int32_t pid = 0;
  uint64_t packets = 0;
  uint64_t continuity_errors = 0;
};

// Times are milliseconds since the Unix epoch on the wall clock.
struct StatusSnapshot {
  int64_t taken_ms = 0;
  int64_t started_ms = 0;

  // False only in the files' last write, as the program ends.
  bool up = true;

  // The tuned channel; frequency 0: none is configured.
  int32_t frequency = 0;
  int32_t polarisation = 0;
  int32_t symbol_rate = 0;

  uint64_t payload_bytes = 0;      // gathered by the packet checker (the status line's in)
  uint64_t continuity_errors = 0;  // the status line's d
  uint64_t sent_bytes = 0;         // the status line's s
  // Deliveries dropped whole at a full input buffer, and their bytes.
  uint64_t dropped_deliveries = 0;
  uint64_t dropped_bytes = 0;
  int64_t buffer_fill_bytes = 0;  // the status line's b
  int64_t buffer_size_bytes = 0;

  uint64_t reinits = 0;  // by the rate watchdog
  std::optional<int64_t> last_reinit_ms;

  bool client_connected = false;
  std::string client_address;  // "" while none is served
  std::optional<int64_t> client_since_ms;

  // Only when a signal report was taken on this tick.
  std::optional<SignalReading> signal;

  // Every PID seen so far, in order.
  std::vector<PidFigures> pids;

  // While the viewers' port is served.
  std::optional<ViewerFigures> viewers;

  // While network outputs run.
  std::optional<std::vector<OutputFigures>> outputs;

  // Every consumer of the stream, the classic client's first, while there
  // are others beside it; empty with the classic client alone.
  std::vector<SinkFigures> sinks;
};

// When the program started: fixed by the first call, which start-up makes
// first thing. Any thread.
int64_t program_started_ms();

// The status line's five figures (payload, breaks, sent, fill, client),
// each read once, as a whole. Any thread; no lock; allocates nothing.
void read_line_figures(StatusSnapshot& snapshot);

// The rest but the signal report: the time, the channel, the drops, the
// input buffer's size, the client and since when it is served, the
// re-initialisations and the PIDs seen. Waits for no other thread beyond
// copying the server's short record. Main thread, after read_line_figures.
void read_file_figures(StatusSnapshot& snapshot);

}  // namespace tesmira
