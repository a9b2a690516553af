// Silences the console log for a fuzz target: every line is formatted as
// usual and then discarded, so a run neither floods the terminal nor slows
// down on output.
#pragma once

#include <cstddef>

#include "log/log.h"

namespace tesmira::fuzz {

inline void discard_line(const char* /*text*/, std::size_t /*length*/) {}

// Call at the top of LLVMFuzzerTestOneInput; the sink is set once.
inline void quiet_log() {
  static const bool done = [] {
    log_set_sink({nullptr, discard_line});
    return true;
  }();
  (void)done;
}

}  // namespace tesmira::fuzz
