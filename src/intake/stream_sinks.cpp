#include "intake/stream_sinks.h"

#include <array>
#include <atomic>

namespace tesmira {

namespace {
// Filled from the front, never emptied: a delivery sees each sink whole.
std::array<std::atomic<StreamSink*>, kMaxStreamSinks> g_sinks{};
}  // namespace

bool add_stream_sink(StreamSink* sink) {
  for (std::atomic<StreamSink*>& place : g_sinks) {
    StreamSink* empty = nullptr;
    if (place.compare_exchange_strong(empty, sink)) return true;
  }
  return false;
}

void hand_to_sinks(const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0) return;
  for (std::atomic<StreamSink*>& place : g_sinks) {
    StreamSink* sink = place.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    sink->take(data, count);
  }
}

}  // namespace tesmira
