// Stream faults injected into a source's packets before the filters see them.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "config.h"
#include "ts_file.h"

namespace ksim {

class Injector {
 public:
  explicit Injector(const Config& config);

  // Starts counting afresh, as at a new lock.
  void reset();

  // Applies the faults to one source packet. Writes 0, 1 or 2 packets to `out` (room for
  // two) and returns how many.
  int apply(const uint8_t* in, uint8_t (*out)[kPacketSize]);

  bool active() const { return active_; }

 private:
  std::array<double, kFaultCount> rate_;
  std::array<int64_t, kFaultCount> every_;
  int pid_;
  uint64_t seed_;
  bool active_ = false;
  uint64_t counted_ = 0;
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

}  // namespace ksim
