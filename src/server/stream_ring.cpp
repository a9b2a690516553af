/*
 * Keeps the newest packets in a circular store and copies them out to readers that hold their own
 * positions. Positions keep growing past the storage's end; position modulo capacity_ gives the
 * place in bytes_, and that divided by the packet size the place in marks_. This works because
 * append and both reads move only by whole packets and capacity_ is a multiple of one.
 */
#include "server/stream_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "intake/ts_packet.h"

namespace tesmira {

namespace {

constexpr size_t kPacket = kPacketBytes;

size_t whole_packets(size_t bytes) { return bytes - bytes % kPacket; }

}  // namespace

// Rounding up keeps at least max_lag bytes, so a reader still within max_lag finds its bytes not
// yet overwritten. With 188-byte packets a max_lag of 1000 gives 1128, and 0 gives 188.
StreamRing::StreamRing(size_t max_lag)
    : max_lag_(max_lag), capacity_(std::max(kPacket, whole_packets(max_lag + kPacket - 1))) {}

bool StreamRing::reserve() {
  bytes_.reset(new (std::nothrow) uint8_t[capacity_]);
  marks_.reset(new (std::nothrow) uint8_t[capacity_ / kPacket]);
  // Both or neither: append and the reads test bytes_ alone.
  if (bytes_ == nullptr || marks_ == nullptr) {
    bytes_.reset();
    marks_.reset();
  }
  return bytes_ != nullptr;
}

void StreamRing::append(const uint8_t* data, size_t length, const uint8_t* marks) {
  if (bytes_ == nullptr || data == nullptr) return;
  length = whole_packets(length);
  // Of more than the ring holds only the end is kept; the live point moves
  // past all of it.
  const size_t skipped = length > capacity_ ? length - capacity_ : 0;
  live_ += skipped;
  data += skipped;
  if (marks != nullptr) marks += skipped / kPacket;
  length -= skipped;
  while (length > 0) {
    const size_t at = static_cast<size_t>(live_ % capacity_);
    // A copy stops at the storage's end, and the next round goes on at its start.
    const size_t piece = std::min(length, capacity_ - at);
    std::memcpy(bytes_.get() + at, data, piece);
    if (marks != nullptr) {
      std::memcpy(marks_.get() + at / kPacket, marks, piece / kPacket);
      marks += piece / kPacket;
    } else {
      std::memset(marks_.get() + at / kPacket, kMarkClassic, piece / kPacket);
    }
    data += piece;
    length -= piece;
    live_ += piece;
  }
}

StreamRing::Read StreamRing::read(uint64_t& position, uint8_t* out, size_t room) const {
  Read r;
  r.lag = live_ - position;
  if (r.lag > max_lag_) {
    r.outcome = Outcome::let_go;
    return r;
  }
  size_t wanted = whole_packets(static_cast<size_t>(std::min<uint64_t>(r.lag, room)));
  if (wanted == 0 || bytes_ == nullptr) return r;
  r.outcome = Outcome::data;
  r.bytes = wanted;
  while (wanted > 0) {
    const size_t at = static_cast<size_t>(position % capacity_);
    const size_t piece = std::min(wanted, capacity_ - at);
    std::memcpy(out, bytes_.get() + at, piece);
    out += piece;
    wanted -= piece;
    position += piece;
  }
  return r;
}

StreamRing::Read StreamRing::read(uint64_t& position, uint8_t* out, size_t room,
                                  const PacketSelect& select) const {
  Read r;
  r.lag = live_ - position;
  if (r.lag > max_lag_) {
    r.outcome = Outcome::let_go;
    return r;
  }
  if (bytes_ == nullptr) return r;
  // With room for 64 packets, at most 1024 are looked at in one call.
  const uint64_t end =
      position +
      whole_packets(static_cast<size_t>(std::min<uint64_t>(r.lag, room * kSelectScanRooms)));
  size_t taken = 0;
  // Runs of packets taken are copied whole: for a reader that takes most of
  // the stream this is the plain read's copy.
  const uint8_t* run = nullptr;
  size_t run_bytes = 0;
  auto flush = [&] {
    // taken already counts the run, so its copy starts run_bytes before out + taken.
    if (run_bytes > 0) std::memcpy(out + taken - run_bytes, run, run_bytes);
    run_bytes = 0;
  };
  while (position < end && room - taken >= kPacket) {
    const size_t at = static_cast<size_t>(position % capacity_);
    const uint8_t* packet = bytes_.get() + at;
    const uint8_t mark = marks_[at / kPacket];
    // The PID is the low 5 bits of byte 1 and all of byte 2: 0x41, 0x00 gives 256.
    const auto pid = static_cast<size_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    const bool wanted =
        (mark & select.marks) != 0 && (select.pids == nullptr || (*select.pids)[pid]);
    // A run ends at a packet not taken and at the end of the storage.
    if (!wanted || (run_bytes > 0 && packet != run + run_bytes)) flush();
    if (wanted) {
      if (run_bytes == 0) run = packet;
      run_bytes += kPacket;
      taken += kPacket;
    }
    position += kPacket;
  }
  flush();
  if (taken > 0) {
    r.outcome = Outcome::data;
    r.bytes = taken;
  }
  return r;
}

}  // namespace tesmira
