#include "sim/src/counter_check.h"

#include <algorithm>
#include <cstring>

#include "sim/src/inject.h"
#include "sim/src/source.h"

namespace ksim {

namespace {

constexpr size_t kPacket = kPacketSize;

}  // namespace

static_assert(static_cast<int>(Fault::cc_break) == 0, "a loss takes precedence over every fault");

std::optional<Fault> CountedFaults::fault_of(uint64_t k) const {
  const uint64_t counted = k + 1;
  for (int i = 0; i < kFaultCount; ++i) {
    const int64_t n = every[static_cast<size_t>(i)];
    if (n > 0 && counted % static_cast<uint64_t>(n) == 0) return static_cast<Fault>(i);
  }
  return std::nullopt;
}

void CountedFaults::packet(int pid, uint64_t k, uint8_t* out) const {
  uint8_t packets[2][kPacketSize];
  make_counter_packet(pid, k, packets[0]);
  const std::optional<Fault> fault = fault_of(k);
  if (fault && *fault != Fault::cc_break) apply_fault(*fault, packets);
  std::memcpy(out, packets[0], kPacket);
}

uint64_t CountedFaults::lost_among(uint64_t first, uint64_t end) const {
  const int64_t n = every[static_cast<size_t>(Fault::cc_break)];
  if (n <= 0 || end <= first) return 0;
  // Counter packet m is lost when m + 1 is a multiple of n, lost first of all faults.
  return end / static_cast<uint64_t>(n) - first / static_cast<uint64_t>(n);
}

bool CounterCheck::feed(const uint8_t* data, size_t size) {
  bytes_ += size;
  if (!fault_.empty()) return false;
  auto one = [&](const uint8_t* p) {
    const uint64_t index = packets_++;
    const std::string what = check(p);
    if (!what.empty()) fault_ = what + " at packet " + std::to_string(index);
    return fault_.empty();
  };
  if (held_size_ > 0) {
    const size_t take = std::min(size, kPacket - held_size_);
    std::memcpy(held_.data() + held_size_, data, take);
    held_size_ += take;
    data += take;
    size -= take;
    if (held_size_ < kPacket) return true;
    held_size_ = 0;
    if (!one(held_.data())) return false;
  }
  for (; size >= kPacket; data += kPacket, size -= kPacket) {
    if (!one(data)) return false;
  }
  std::memcpy(held_.data(), data, size);
  held_size_ = size;
  return true;
}

std::string CounterCheck::check(const uint8_t* p) {
  if (p[0] != kSyncByte) return "no sync byte";
  const int pid = packet_pid(p);
  if (pid != rules_.pid) return "PID " + std::to_string(pid);
  // The counter follows the header, an (injected) adaptation field and the pointer
  // field of a unit start.
  size_t d = 4;
  if ((p[3] & 0x30) == 0x30) d += 1 + size_t{p[4]};
  if ((p[1] & 0x40) != 0) ++d;
  if (d + 8 > kPacket) return "no room for a counter";
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) k = (k << 8) | p[d + i];
  if (rules_.faults.fault_of(k) == Fault::cc_break) {
    return "counter " + std::to_string(k) + ", which was lost, arrived";
  }
  uint8_t want[kPacketSize];
  rules_.faults.packet(rules_.pid, k, want);
  if (std::memcmp(p, want, kPacket) != 0) {
    size_t j = 0;
    while (p[j] == want[j]) ++j;
    return "counter " + std::to_string(k) + " differs at byte " + std::to_string(j);
  }
  return follow(k);
}

std::string CounterCheck::follow(uint64_t k) {
  if (!first_) {
    first_ = k;
    last_ = k;
    repeats_ = 0;
    return {};
  }
  if (k == last_) {
    if (rules_.faults.fault_of(k) != Fault::duplicate || repeats_ >= 1) {
      return "counter " + std::to_string(k) + " repeated";
    }
    ++repeats_;
    ++duplicates_;
    return {};
  }
  const uint64_t due = last_ + 1;
  auto unexpected = [&] {
    return "counter " + std::to_string(k) + " where " + std::to_string(due) + " was due";
  };
  if (k < due) {
    if (!rules_.restarts) return unexpected();
    ++restarts_;
  } else if (k > due) {
    const uint64_t lost = rules_.faults.lost_among(due, k);
    const uint64_t unexplained = k - due - lost;
    lost_ += lost;
    if (unexplained > 0) {
      switch (rules_.gaps) {
        case Gaps::fault:
          return unexpected();
        case Gaps::whole_deliveries: {
          const uint64_t n = rules_.delivery_packets;
          if (n == 0 || lost > 0 || due % n != 0 || k % n != 0) return unexpected();
          missing_ += unexplained;
          break;
        }
        case Gaps::counted:
          ++gaps_;
          gap_packets_ += unexplained;
          break;
      }
    }
  }
  last_ = k;
  repeats_ = 0;
  return {};
}

}  // namespace ksim
