// Stream faults injected into a source's packets before the filters see them.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "sim/src/config.h"
#include "sim/src/ts_file.h"

namespace ksim {

// Applies `fault` to the packet in `packets[0]`, in place; a second packet goes to
// `packets[1]`. Returns how many packets there are now: 0, 1 or 2.
int apply_fault(Fault fault, uint8_t (*packets)[kPacketSize]);

class Injector {
 public:
  explicit Injector(const Config& config);

  // Starts counting afresh, as at a new lock.
  void reset();

  // Applies the faults to the source packet in `packets[0]`, in place; a second packet
  // goes to `packets[1]`. Returns how many packets there are now: 0, 1 or 2.
  int apply(uint8_t (*packets)[kPacketSize]);

  // Since the last reset: packets counted for injection, and how many of them each
  // fault took (indexed by Fault).
  uint64_t counted() const { return counted_; }
  const std::array<uint64_t, kFaultCount>& applied() const { return applied_; }

 private:
  std::array<double, kFaultCount> rate_;
  std::array<int64_t, kFaultCount> every_;
  int pid_;
  uint64_t seed_;
  bool active_ = false;
  uint64_t counted_ = 0;
  std::array<uint64_t, kFaultCount> applied_{};
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

}  // namespace ksim
