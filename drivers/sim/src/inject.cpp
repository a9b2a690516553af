#include "sim/src/inject.h"

#include <cstring>

namespace ksim {

Injector::Injector(const Config& config)
    : rate_(config.inject_rate),
      every_(config.inject_every),
      pid_(config.inject_pid),
      seed_(config.seed),
      random_(config.seed) {
  for (int i = 0; i < kFaultCount; ++i) active_ = active_ || rate_[i] > 0 || every_[i] > 0;
}

void Injector::reset() {
  counted_ = 0;
  applied_.fill(0);
  random_.seed(seed_);
}

int Injector::apply(uint8_t (*packets)[kPacketSize]) {
  uint8_t* p = packets[0];
  const int pid = packet_pid(p);
  if (!active_ || pid == kNullPid || (pid_ >= 0 && pid != pid_)) return 1;
  ++counted_;
  int chosen = -1;
  for (int i = 0; i < kFaultCount; ++i) {
    // Every rate draws on every counted packet, so the random sequence does not depend
    // on which faults happened to be chosen.
    const bool by_rate = rate_[i] > 0 && uniform_(random_) < rate_[i];
    const bool by_count = every_[i] > 0 && counted_ % static_cast<uint64_t>(every_[i]) == 0;
    if (chosen < 0 && (by_rate || by_count)) chosen = i;
  }
  if (chosen < 0) return 1;
  ++applied_[static_cast<size_t>(chosen)];
  return apply_fault(static_cast<Fault>(chosen), packets);
}

int apply_fault(Fault fault, uint8_t (*packets)[kPacketSize]) {
  uint8_t* p = packets[0];
  switch (fault) {
    case Fault::cc_break:
      return 0;
    case Fault::transport_error:
      p[1] |= 0x80;
      return 1;
    case Fault::scrambled:
      p[3] = static_cast<uint8_t>((p[3] & 0x3F) | 0x80);
      return 1;
    case Fault::adaptation:
      if ((p[3] & 0x30) == 0x10) {
        p[3] |= 0x20;
        std::memmove(p + 5, p + 4, kPacketSize - 5);
        p[4] = 0;
      }
      return 1;
    case Fault::duplicate:
      std::memcpy(packets[1], p, kPacketSize);
      return 2;
    case Fault::null_packet:
      std::memset(packets[1], 0xFF, kPacketSize);
      packets[1][0] = kSyncByte;
      packets[1][1] = 0x1F;
      packets[1][2] = 0xFF;
      packets[1][3] = 0x10;
      return 2;
  }
  return 1;
}

}  // namespace ksim
