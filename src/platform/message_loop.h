// The main thread's message queue: one periodic timer and a quit message.
#pragma once

#include <cstdint>
#include <functional>

#include "timing.h"

namespace tesmira::platform {

// The period a timer actually runs with: below 10 ms (0 and negative ones
// included) 10 ms, above 2^31-1 ms 2^31-1 ms.
constexpr int64_t clamp_timer_period_ms(int64_t period_ms) {
  if (period_ms < timing::kMinTimerPeriod_ms) return timing::kMinTimerPeriod_ms;
  if (period_ms > timing::kMaxTimerPeriod_ms) return timing::kMaxTimerPeriod_ms;
  return period_ms;
}

enum class MessageKind { Timer, Quit };

struct Message {
  MessageKind kind = MessageKind::Quit;
};

class MessageLoop {
 public:
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Starts (or replaces) the periodic timer. Periods below 10 ms become
  // 10 ms, as do non-positive ones; periods above 2^31-1 ms become 2^31-1 ms.
  // False when the timer cannot be started.
  bool set_timer(int64_t period_ms, std::function<void()> procedure);

  // Blocks until the timer is due or a quit has been posted. Returns false
  // for the quit message. Ticks that fell due while the thread was busy
  // collapse into one.
  bool get_message(Message& msg);

  // Runs the timer procedure for a timer message.
  void dispatch(const Message& msg);

  // Posts the quit message. Safe from any thread and from a signal handler.
  void post_quit();

 private:
  friend void install_quit_signals(MessageLoop& loop);
  struct Impl;
  Impl* impl_ = nullptr;
};

// Holds SIGINT and SIGTERM back from the calling thread and every thread it
// starts afterwards. Called first on the main thread, before any other
// thread exists, so that only install_quit_signals' loop ever takes them.
void block_quit_signals();

// From now on SIGINT and SIGTERM, also one that arrived since
// block_quit_signals, post the quit message to `loop`. No handler runs in
// signal context: the loop reads the signals as it waits.
void install_quit_signals(MessageLoop& loop);

}  // namespace tesmira::platform
