/*
 * Turns a running total of arrived bytes into one slow-or-not verdict per batch time, and signals
 * only when an earlier batch time was judged.
 */
#include "server/stream_judge.h"

#include <cstdint>

#include "server/net_settings.h"

namespace tesmira {

bool StreamJudge::look(int64_t now_ms, uint64_t arrived, bool judging) {
  if (!judging) {
    started_ = false;
    rate_ = RateWindow{};
    return false;
  }
  if (!started_) {
    restart(now_ms, arrived);
    return false;
  }
  const int64_t elapsed = now_ms - since_ms_;
  if (elapsed < batch_time_ms(max_buffering_time_)) return false;
  const uint64_t brought = arrived - arrived_at_start_;
  // The count saturates at INT32_MAX instead of wrapping negative, so 3,000,000,000 bytes are
  // judged as 2147483647.
  const int32_t bytes = brought > INT32_MAX ? INT32_MAX : static_cast<int32_t>(brought);
  restart(now_ms, arrived);
  const bool slow = stream_slow(rate_, max_buffering_time_, kicker_stream_speed_, bytes, elapsed);
  const bool fire = slow && armed_;
  armed_ = true;
  return fire;
}

void StreamJudge::restart(int64_t now_ms, uint64_t arrived) {
  started_ = true;
  since_ms_ = now_ms;
  arrived_at_start_ = arrived;
}

}  // namespace tesmira
