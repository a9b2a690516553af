// The consumers of the stream beside the classic client: each delivery is
// handed to every registered sink, which keeps its own bounded copy and never
// makes the delivery wait.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmira {

class StreamSink {
 public:
  // One delivery as it came: `count` bytes of transport packets. Must not
  // wait for anything but a short copy. The delivery threads.
  virtual void take(const uint8_t* data, int32_t count) = 0;

 protected:
  ~StreamSink() = default;
};

// How many sinks can be registered.
inline constexpr size_t kMaxStreamSinks = 4;

// Registers `sink` for the program's life; false when all places are taken.
// Any thread.
bool add_stream_sink(StreamSink* sink);

// Hands a delivery to every registered sink. The delivery threads; no lock.
void hand_to_sinks(const uint8_t* data, int32_t count);

}  // namespace tesmira
