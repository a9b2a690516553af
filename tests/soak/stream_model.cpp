#include "stream_model.h"

#include <cstring>

namespace soak {

Fault Injection::fault_of(uint64_t k) const {
  const uint64_t counted = k + 1;
  for (int i = 0; i < kFaults; ++i) {
    if (every[static_cast<size_t>(i)] > 0 && counted % every[static_cast<size_t>(i)] == 0) {
      return static_cast<Fault>(i);
    }
  }
  return Fault::none;
}

void Injection::packet(uint64_t k, uint8_t* p) const {
  // The generator's layout: payload only, counter k % 16, unit start with a
  // pointer field 0 every 16th packet, k big-endian, then (k + j) & 0xFF.
  const bool start = k % 16 == 0;
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (kCounterPid >> 8));
  p[2] = kCounterPid & 0xFF;
  p[3] = static_cast<uint8_t>(0x10 | (k % 16));
  size_t d = 4;
  if (start) p[d++] = 0;
  for (int i = 0; i < 8; ++i)
    p[d + static_cast<size_t>(i)] = static_cast<uint8_t>(k >> (56 - 8 * i));
  for (size_t j = d + 8; j < kPacket; ++j) p[j] = static_cast<uint8_t>((k + j) & 0xFF);
  switch (fault_of(k)) {
    case Fault::transport_error:
      p[1] |= 0x80;
      break;
    case Fault::scrambled:
      p[3] = static_cast<uint8_t>((p[3] & 0x3F) | 0x80);
      break;
    case Fault::adaptation:
      p[3] |= 0x20;
      std::memmove(p + 5, p + 4, kPacket - 5);
      p[4] = 0;
      break;
    default:
      break;
  }
}

void ContinuityFollower::follow_lock(uint64_t first_k, uint64_t delivered) {
  uint64_t k = first_k;
  while (delivered > 0) {
    const Fault fault = injection_.fault_of(k);
    if (fault != Fault::cc_break) {
      const int copies = fault == Fault::duplicate ? 2 : 1;
      for (int c = 0; c < copies && delivered > 0; ++c, --delivered) {
        if (fault == Fault::transport_error) continue;
        const int cc = static_cast<int>(k % 16);
        if (next_cc_ < 0) next_cc_ = cc;
        if (cc == ((next_cc_ + 15) & 0x0F)) continue;
        if (cc != next_cc_) ++breaks_;
        next_cc_ = (cc + 1) & 0x0F;
      }
    }
    ++k;
  }
}

std::array<uint64_t, kFaults> ContinuityFollower::faults_among(uint64_t produced) const {
  std::array<uint64_t, kFaults> counts{};
  for (uint64_t k = 0; k < produced; ++k) {
    const Fault fault = injection_.fault_of(k);
    if (fault != Fault::none) ++counts[static_cast<size_t>(fault)];
  }
  return counts;
}

void ConnectionCheck::feed(const uint8_t* data, size_t size) {
  bytes_ += size;
  pending_.append(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (; pending_.size() - at >= kPacket; at += kPacket) {
    check(reinterpret_cast<const uint8_t*>(pending_.data() + at));
  }
  pending_.erase(0, at);
}

void ConnectionCheck::check(const uint8_t* p) {
  const uint64_t index = packets_++;
  if (!fault_.empty()) return;
  auto fail = [&](const std::string& what) {
    fault_ = "packet " + std::to_string(index) + ": " + what;
  };
  if (p[0] != 0x47) return fail("no sync byte");
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  if (pid != kCounterPid) return fail("PID " + std::to_string(pid));
  size_t d = 4;
  if ((p[3] & 0x30) == 0x30) d += 1 + p[4];
  if ((p[1] & 0x40) != 0) ++d;
  if (d + 8 > kPacket) return fail("no room for the counter");
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) k = (k << 8) | p[d + i];
  uint8_t want[kPacket];
  injection_.packet(k, want);
  if (injection_.fault_of(k) == Fault::cc_break)
    return fail("lost packet " + std::to_string(k) + " arrived");
  if (std::memcmp(p, want, kPacket) != 0) return fail("packet " + std::to_string(k) + " differs");
  if (have_last_) {
    if (k == last_k_) {
      if (injection_.fault_of(k) != Fault::duplicate || repeats_ >= 1) {
        return fail("packet " + std::to_string(k) + " repeated");
      }
      ++repeats_;
      ++duplicates_;
      return;
    }
    if (k < last_k_) {
      ++restarts_;
    } else {
      uint64_t unexplained = 0;
      for (uint64_t m = last_k_ + 1; m < k; ++m) {
        if (injection_.fault_of(m) == Fault::cc_break) {
          ++lost_;
        } else {
          ++unexplained;
        }
      }
      gap_packets_ += unexplained;
      if (unexplained > 0) ++gaps_;
    }
  }
  have_last_ = true;
  last_k_ = k;
  repeats_ = 0;
}

}  // namespace soak
