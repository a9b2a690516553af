#include "intake/stream_sinks.h"

#include "intake/classic_sink.h"
#include "never_destroyed.h"

namespace tesmira {

bool StreamSinks::add(StreamSink* sink) {
  if (sink == nullptr) return false;
  for (std::atomic<StreamSink*>& place : sinks_) {
    StreamSink* empty = nullptr;
    if (place.compare_exchange_strong(empty, sink)) return true;
  }
  return false;
}

void StreamSinks::hand(const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0) return;
  for (std::atomic<StreamSink*>& place : sinks_) {
    StreamSink* sink = place.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    sink->take(data, count);
  }
}

std::vector<SinkFigures> StreamSinks::figures() const {
  std::vector<SinkFigures> out;
  for (const std::atomic<StreamSink*>& place : sinks_) {
    const StreamSink* sink = place.load(std::memory_order_acquire);
    if (sink == nullptr) break;
    out.push_back(sink->sink_figures());
  }
  return out;
}

StreamSinks& stream_sinks() {
  // The classic client's sink holds the first place from the start, so its
  // copy is stored before any other sink takes a delivery, whichever starts
  // first; with no client connected it takes nothing.
  static StreamSinks& sinks = []() -> StreamSinks& {
    static NeverDestroyed<StreamSinks> storage;
    storage.get().add(&classic_sink());
    return storage.get();
  }();
  return sinks;
}

bool add_stream_sink(StreamSink* sink) { return stream_sinks().add(sink); }

}  // namespace tesmira
