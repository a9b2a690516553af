// Reassembles the sections carried by one PID's transport packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace ksim {

inline constexpr size_t kMaxSectionBytes = 4096;

class SectionAssembler {
 public:
  using Emit = std::function<void(std::vector<uint8_t>& section)>;

  // Takes one transport packet of the PID; calls `emit` for each section it completes.
  void feed(const uint8_t* packet, const Emit& emit);

  void reset();

 private:
  // Adds up to `n` bytes to the section in progress; returns how many it took.
  size_t take(const uint8_t* data, size_t n, const Emit& emit);

  std::vector<uint8_t> partial_;  // the section in progress; empty between sections
  int next_cc_ = -1;
};

// Whether the first `length` bytes of `section` match `data` under `mask`.
bool section_matches(const std::vector<uint8_t>& section, const uint8_t* data, const uint8_t* mask,
                     int length);

}  // namespace ksim
