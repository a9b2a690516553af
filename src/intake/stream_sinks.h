// The consumers of the stream ("sinks"): each delivery is handed to every
// registered sink, which keeps its own bounded copy and never makes the
// delivery wait. The classic client's sink comes first, then the viewers'
// and any output.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesmira {

// What the status files say of one sink.
struct SinkFigures {
  const char* name = "";   // "classic", "viewers", "outputs"
  uint64_t consumers = 0;  // served by it now: its client, its viewers, its open outputs
};

class StreamSink {
 public:
  // One delivery as it came: `count` bytes (above 0) of transport packets at
  // `data` (not null). Must not wait for anything but a short copy. The
  // delivery threads, possibly several at once.
  virtual void take(const uint8_t* data, int32_t count) = 0;

  // Its figures now. Any thread; no lock.
  virtual SinkFigures sink_figures() const = 0;

 protected:
  ~StreamSink() = default;
};

// How many sinks one registry holds.
inline constexpr size_t kMaxStreamSinks = 4;

// A fixed list of sinks, filled from the front and never emptied: a delivery
// sees each sink whole, without a lock.
class StreamSinks {
 public:
  // Registers `sink` for the registry's life; false when all places are
  // taken. Any thread.
  bool add(StreamSink* sink);
  // Hands a delivery to every sink in the order they were added; nothing for
  // no bytes or a count of 0 or less. The delivery threads; no lock.
  void hand(const uint8_t* data, int32_t count);
  // The figures of every sink, in the order they were added. Any thread.
  std::vector<SinkFigures> figures() const;

 private:
  std::array<std::atomic<StreamSink*>, kMaxStreamSinks> sinks_{};
};

// The program's sinks, the classic client's first.
StreamSinks& stream_sinks();

// Registers `sink` among the program's sinks; false when all places are
// taken. Any thread.
bool add_stream_sink(StreamSink* sink);

}  // namespace tesmira
