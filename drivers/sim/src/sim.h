// The simulated card: its configuration, switches, lock, filters and delivery threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/src/config.h"
#include "sim/src/filters.h"
#include "sim/src/sky.h"
#include "sim/src/trace.h"

namespace ksim {

class Sim {
 public:
  // The one card of the loaded library, set up at the first call.
  static Sim& get();

  Sim();
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // False when the configuration could not be loaded: no card.
  bool usable() const { return error_.empty(); }
  const Config& config() const { return config_; }
  Trace& trace() { return trace_; }
  // The delivery statistics (config key stats); disabled without it.
  Trace& stats() { return stats_; }
  FilterTable& filters() { return filters_; }

  // Counts a call of `e` and holds it as configured (a delay, or a hang
  // that never returns); true when this call is to fail.
  bool begin_call(Entry e);

  // The entry points' work; each returns the entry point's result.
  int32_t start();
  int32_t stop();
  int32_t diseqc(int32_t mode, int32_t data);
  int32_t diseqc_message(const uint8_t* bytes, int32_t count);
  int32_t channel(const ChannelCommand& c);
  SignalFigures signal();

  // What the delivery threads follow. `generation` changes with every new lock or loss.
  struct LockView {
    uint64_t generation = 0;
    int transponder = -1;
  };

  // Waits up to `timeout` or until the lock changes from `view`; updates `view`. False
  // once the threads are to stop.
  bool wait(std::chrono::nanoseconds timeout, LockView& view);

  // Counts bytes handed to callbacks; true when that starts the stall.
  bool count_delivered(int64_t bytes);

  // Whether delivery is stalled now.
  bool stalled(std::chrono::steady_clock::time_point now);

  // Whether the hold file exists now.
  bool held() const;

  // Whether an unpaced stream may hand more bytes to transport callbacks:
  // always without a credit file; with one, while the bytes spent are below
  // the count it holds (read again only once they have reached the last
  // count read). Delivery threads.
  bool credit_left();
  // Counts bytes an unpaced stream handed to transport callbacks. Delivery threads.
  void spend_credit(int64_t bytes) { credit_spent_.fetch_add(bytes); }

 private:
  void end_lock();  // under mutex_
  // Once started, changes the switches by `apply(diseqc_)`, false for arguments the card
  // does not take; a lock they no longer reach is lost.
  template <typename Apply>
  int32_t switch_diseqc(const Apply& apply);
  void join_lanes();

  Config config_;
  std::string error_;
  Trace trace_;
  Trace stats_;
  FilterTable filters_;
  std::array<std::atomic<uint64_t>, kEntryCount> calls_{};

  std::mutex control_;  // serialises StartDVB and StopDVB
  std::mutex mutex_;    // guards what follows
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  DiseqcState diseqc_;
  LockView lock_;
  std::vector<std::thread> lanes_;

  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> credit_spent_{0};
  std::atomic<int64_t> credit_granted_{0};  // the count the credit file held when last read
  std::atomic<int> stall_state_{0};         // 0 armed, 1 stalling, 2 over
  std::chrono::steady_clock::time_point stall_until_{};
};

// Whether the calling thread is one of the delivery threads.
bool in_delivery_thread();

}  // namespace ksim
