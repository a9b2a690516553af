// The one judge of the stream beside the classic client's batches: a thread
// that re-initialises the tuner when the stream stalls while a consumer
// other than the classic client is served.
#pragma once

#include <cstdint>

namespace tesmira {

// A consumer the judge watches. Its calls: the judge's thread; no lock.
class JudgedConsumer {
 public:
  // Bytes the stream has brought it since the start.
  virtual uint64_t arrived() const = 0;
  // Whether it is being served now (a viewer connected, an output set).
  virtual bool served() const = 0;

 protected:
  ~JudgedConsumer() = default;
};

// How many consumers the judge watches at most.
inline constexpr int kMaxJudgedConsumers = 4;

// Adds `consumer` (for the program's life) to what the judge watches and
// starts the judge's thread ("judge") with the first one. While the classic
// client is not served and any watched consumer is, the stream's arrival is
// judged over each max_buffering_time by the classic batches' rule. False
// when the thread cannot be started or no place is left. Main thread, at
// start-up; no lock.
bool judge_watch(const JudgedConsumer* consumer, int32_t max_buffering_time,
                 int32_t kicker_stream_speed);

}  // namespace tesmira
