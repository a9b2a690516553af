// The stream counters shown on the status line. Each has one writer.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesmira {

struct StreamCounters {
  std::atomic<uint32_t> bytes_in{0};        // payload bytes counted by the packet checker
  std::atomic<int32_t> discontinuities{0};  // continuity breaks seen by the packet checker
  std::atomic<uint64_t> bytes_sent{0};      // bytes sent to clients by the server
};

// The program's counters: start at zero, never reset.
StreamCounters& stream_counters();

}  // namespace tesmira
