// One copy of the stream for every viewer: the latest bytes in a ring, and a
// position per viewer that the viewer keeps itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/stream_path.h"

namespace tesmira {

// Where a packet of the shared stream came from, kept beside it.
inline constexpr uint8_t kMarkClassic = 1;  // the filters of `pids` and `service`
// The same, of a PID that a viewers' filter delivers as well: a viewer of
// chosen PIDs takes that filter's packet instead.
inline constexpr uint8_t kMarkShadowed = 2;
inline constexpr uint8_t kMarkViewers = 4;  // a filter installed for viewers

// Which packets a reader takes: those whose mark is among `marks` and,
// unless `pids` is null, whose PID it holds.
struct PacketSelect {
  const PidChoice* pids = nullptr;
  uint8_t marks = kMarkClassic | kMarkShadowed;
};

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

  // Appends the whole packets of `length` bytes, each with its mark (one
  // byte per packet from `marks`, or kMarkClassic for all when null); a tail
  // shorter than a packet is left out, as the packet checker leaves it.
  // Owner's lock.
  void append(const uint8_t* data, size_t length, const uint8_t* marks = nullptr);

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

  // The same, taking only the packets `select` names: `position` moves past
  // the packets looked at, at most kSelectScanRooms times `room` bytes of
  // them in one call, so that a reader of a rare PID holds the lock for a
  // bounded time. `nothing` with the position moved when none was taken.
  // Owner's lock.
  Read read(uint64_t& position, uint8_t* out, size_t room, const PacketSelect& select) const;

  static constexpr size_t kSelectScanRooms = 16;

 private:
  size_t max_lag_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> bytes_;
  std::unique_ptr<uint8_t[]> marks_;  // one per packet of bytes_
  uint64_t live_ = 0;
};

}  // namespace tesmira
