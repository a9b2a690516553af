// The rate watchdog while only the viewers' port is served: the stream's own
// arrival is judged over each batch time, by the classic batches' rule.
#pragma once

#include <cstdint>

#include "server/batch.h"

namespace tesmira {

// Pure: the clock and the bytes the stream has brought are passed in.
class StreamJudge {
 public:
  StreamJudge(int32_t max_buffering_time, int32_t kicker_stream_speed)
      : max_buffering_time_(max_buffering_time), kicker_stream_speed_(kicker_stream_speed) {}

  // Looks at the stream at `now_ms`, when it has brought `arrived` bytes
  // since the start. `judging`: only viewers are served (no classic client,
  // at least one viewer); while it is not, nothing is judged and the next
  // judged time starts afresh. True when a batch time has passed and the
  // stream was slower than kicker_stream_speed over it, after an earlier
  // batch time was judged: the tuner is then to be re-initialised. The
  // judge's thread.
  bool look(int64_t now_ms, uint64_t arrived, bool judging);

  // After a re-initialisation: its wait is no part of the next batch time.
  // The judge's thread.
  void restart(int64_t now_ms, uint64_t arrived);

 private:
  int32_t max_buffering_time_;
  int32_t kicker_stream_speed_;
  bool started_ = false;  // a batch time is running
  int64_t since_ms_ = 0;  // when it started
  uint64_t arrived_at_start_ = 0;
  RateWindow rate_;
  bool armed_ = false;  // a batch time was judged; never reset
};

}  // namespace tesmira
