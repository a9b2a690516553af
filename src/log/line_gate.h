// Bounds a line that could repeat without end: the first one passes, then
// at most one per gap; those held back are counted, for the next one that
// passes to say how many.
#pragma once

#include <cstdint>

namespace tesmira {

// Pure: no clock (the caller passes the time, in milliseconds of any steady
// clock), no lock of its own; one thread at a time.
class LineGate {
 public:
  explicit LineGate(int64_t gap_ms) : gap_ms_(gap_ms) {}

  // Whether a line may be written at `now_ms`. False counts it as held back.
  bool pass(int64_t now_ms) {
    if (passed_ && now_ms - last_ms_ < gap_ms_) {
      ++holding_;
      return false;
    }
    passed_ = true;
    last_ms_ = now_ms;
    held_back_ = holding_;
    holding_ = 0;
    return true;
  }

  // Lines held back between the last two that passed.
  int64_t held_back() const { return held_back_; }

 private:
  int64_t gap_ms_;
  int64_t last_ms_ = 0;
  int64_t holding_ = 0;
  int64_t held_back_ = 0;
  bool passed_ = false;
};

}  // namespace tesmira
