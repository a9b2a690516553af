#include "intake/classic_sink.h"

#include <cstring>

#include "intake/counters.h"
#include "intake/in_buffer.h"
#include "never_destroyed.h"
#include "platform/mutex.h"

namespace tesmira {

void ClassicSink::take(const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0) return;
  // Most deliveries arrive with no client: they are not even looked at.
  if (buffer_.client_connected.load(std::memory_order_relaxed) == 0) return;
  platform::MutexGuard guard(buffer_.buffer_mutex);
  // The server may have dropped the client since the unlocked look.
  if (buffer_.client_connected.load(std::memory_order_relaxed) == 0) return;
  const int32_t fill = buffer_.fill.load(std::memory_order_relaxed);
  // The buffer never holds buffer_capacity bytes; 64 bits so no count can wrap.
  if (int64_t{fill} + int64_t{count} >= int64_t{buffer_.buffer_capacity}) {
    // Under buffer_mutex, so plain loads and stores add up across threads.
    constexpr auto relaxed = std::memory_order_relaxed;
    drops_.deliveries_dropped.store(drops_.deliveries_dropped.load(relaxed) + 1, relaxed);
    drops_.bytes_dropped.store(drops_.bytes_dropped.load(relaxed) + static_cast<uint64_t>(count),
                               relaxed);
    if (count >= buffer_.buffer_capacity) {
      drops_.deliveries_dropped_oversized.store(
          drops_.deliveries_dropped_oversized.load(relaxed) + 1, relaxed);
    }
    return;
  }
  uint8_t* stored = buffer_.in_buffer.get() + fill;
  std::memcpy(stored, data, static_cast<std::size_t>(count));
  // The client's copy; the other sinks, the packet checker and the tables'
  // mailbox see the delivery as it came.
  if (rewriting_) rewrite_pat_packets(*rewriter_, stored, count);
  buffer_.fill.store(fill + count, std::memory_order_relaxed);
}

SinkFigures ClassicSink::sink_figures() const {
  return {"classic", buffer_.client_connected.load(std::memory_order_relaxed) != 0 ? 1U : 0U};
}

void ClassicSink::rewrite_pat_for(int32_t service) {
  platform::MutexGuard guard(buffer_.buffer_mutex);
  if (rewriter_) {
    rewriter_->reset();
  } else {
    rewriter_.emplace(service);
  }
  rewriting_ = true;
}

void ClassicSink::keep_pat() {
  platform::MutexGuard guard(buffer_.buffer_mutex);
  rewriting_ = false;
}

ClassicSink& classic_sink() {
  static NeverDestroyed<ClassicSink> sink(in_buffer(), stream_counters());
  return sink.get();
}

}  // namespace tesmira
