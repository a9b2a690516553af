// The simulated receiver's counter stream (PID 256) with faults injected every
// n-th counted packet, as the soak sets it up, and the program's continuity
// rule over it, to know how many breaks the program must count. The bytes a
// client receives are checked by the receiver's own checker (counter_check.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/src/counter_check.h"

namespace soak {

inline constexpr size_t kPacket = 188;
inline constexpr int kCounterPid = 256;

// inject.<kind>_every for each kind; 0 never. Only PID 256 is counted.
using Injection = ksim::CountedFaults;
using ksim::Fault;
using ksim::kFaultCount;
using ksim::kFaultNames;

// The checker of one client connection's stream, after the header: the injected
// faults, any gap (counted) and a new lock's restart are let through.
ksim::CounterCheck connection_check(const Injection& injection);

// The program's continuity rule for the payload-only counter packets, over
// every lock of a run: errored packets are skipped, a repeat of the last
// counter is ignored, anything else unexpected is a break.
class ContinuityFollower {
 public:
  explicit ContinuityFollower(const Injection& injection) : injection_(injection) {}
  // Follows one lock: `delivered` whole packets from counter packet `first_k`
  // on (the filter may have come after the lock's first packets).
  void follow_lock(uint64_t first_k, uint64_t delivered);
  // Counts the faults chosen among the first `produced` counted packets.
  std::array<uint64_t, kFaultCount> faults_among(uint64_t produced) const;
  uint64_t breaks() const { return breaks_; }

 private:
  const Injection& injection_;
  int next_cc_ = -1;
  uint64_t breaks_ = 0;
};

}  // namespace soak
