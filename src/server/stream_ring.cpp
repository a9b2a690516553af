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

StreamRing::StreamRing(size_t max_lag)
    : max_lag_(max_lag), capacity_(std::max(kPacket, whole_packets(max_lag + kPacket - 1))) {}

bool StreamRing::reserve() {
  bytes_.reset(new (std::nothrow) uint8_t[capacity_]);
  return bytes_ != nullptr;
}

void StreamRing::append(const uint8_t* data, size_t length) {
  if (bytes_ == nullptr || data == nullptr) return;
  length = whole_packets(length);
  // Of more than the ring holds only the end is kept; the live point moves
  // past all of it.
  const size_t skipped = length > capacity_ ? length - capacity_ : 0;
  live_ += skipped;
  data += skipped;
  length -= skipped;
  while (length > 0) {
    const size_t at = static_cast<size_t>(live_ % capacity_);
    const size_t piece = std::min(length, capacity_ - at);
    std::memcpy(bytes_.get() + at, data, piece);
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

}  // namespace tesmira
