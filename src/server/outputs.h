// The network outputs of the program: read with the settings at start-up,
// sending from the end of start-up to the stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace tesmira {

// Figures of one output since the start.
struct OutputCounts {
  uint64_t datagrams = 0;    // sent
  uint64_t packets = 0;      // transport packets in them
  uint64_t bytes = 0;        // UDP payload bytes sent (with the RTP header)
  uint64_t send_errors = 0;  // datagrams the system refused
};

// One output as the status shows it.
struct OutputFigures {
  int32_t number = 0;
  std::string destination;  // "239.1.1.1:5000"
  bool rtp = true;
  bool open = false;  // its socket could be set up
  OutputCounts counts;
};

// Looks output1 to output16 up and reads them. False, after a line that
// names the output, the field and what is allowed, when one cannot be used.
// An output of PIDs that pids does not receive is warned about. Main
// thread, at start-up after the PID table is loaded; no lock.
bool outputs_read(const SettingsStore& store);

// When outputs were read: makes their shared copy of the stream, registers
// it for the deliveries, opens each output's socket (one line each), starts
// the one sending thread ("outputs") and has the stream's judge watch them.
// A failure is said in a line; the program goes on without the outputs.
// Main thread, at the end of start-up, after the socket library has
// started; no lock.
void outputs_start(const SettingsStore& store);

// The outputs' figures while they run; nullopt when there are none. Any
// thread.
std::optional<std::vector<OutputFigures>> output_figures();

}  // namespace tesmira
