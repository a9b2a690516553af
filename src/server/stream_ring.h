// One copy of the stream for every viewer: the latest bytes in a ring, and a
// position per viewer that the viewer keeps itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tesmira {

// The stream as whole transport packets, the last max_lag bytes of it (at
// least one packet) kept. Positions count the bytes appended since the
// start; every position a reader holds is on a packet boundary. Appending
// never waits for a reader: a reader that falls more than max_lag behind the
// live point is told to let go. Not locked: its owner serialises append and
// read under one lock, which each holds for one copy of a bounded size.
class StreamRing {
 public:
  // Holds nothing until reserve() has succeeded.
  explicit StreamRing(size_t max_lag);

  // Obtains the storage; false when there is not enough memory. Any thread,
  // before the ring is shared.
  bool reserve();

  // Appends the whole packets of `length` bytes; a tail shorter than a
  // packet is left out, as the packet checker leaves it. Owner's lock.
  void append(const uint8_t* data, size_t length);

  // The live point: where a reader starts. Owner's lock.
  uint64_t live() const { return live_; }

  size_t max_lag() const { return max_lag_; }

  // Bytes kept at most: max_lag rounded up to whole packets.
  size_t capacity() const { return capacity_; }

  enum class Outcome {
    data,     // `bytes` bytes copied, the position moved past them
    nothing,  // the reader is at the live point (or `room` holds no packet)
    let_go,   // the reader fell more than max_lag behind: `lag` says how far
  };
  struct Read {
    Outcome outcome = Outcome::nothing;
    size_t bytes = 0;
    uint64_t lag = 0;  // live point minus the position, before the copy
  };

  // Copies whole packets from `position` into `out` (at most `room` bytes)
  // and moves `position` past them. Owner's lock.
  Read read(uint64_t& position, uint8_t* out, size_t room) const;

 private:
  size_t max_lag_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t live_ = 0;
};

}  // namespace tesmira
