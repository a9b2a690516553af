// The main thread's message queue: periodic timers and a quit message.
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

// How many timers a loop runs side by side: the status line's and the
// service manager's keep-alive.
inline constexpr int kTimerSlots = 2;

enum class MessageKind { Timer, Reload, Quit };

struct Message {
  MessageKind kind = MessageKind::Quit;
  int slot = 0;  // the timer that fell due
};

class MessageLoop {
 public:
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Starts (or replaces) the periodic timer of `slot` (0 to kTimerSlots - 1).
  // Periods below 10 ms become 10 ms, as do non-positive ones; periods above
  // 2^31-1 ms become 2^31-1 ms. False when the timer cannot be started.
  // The thread that made the loop; no lock.
  bool set_timer(int64_t period_ms, std::function<void()> procedure, int slot = 0);

  // Blocks until a timer is due or a quit has been posted. Returns false
  // for the quit message. Ticks of one timer that fell due while the thread
  // was busy collapse into one.
  // The thread that made the loop; no lock.
  bool get_message(Message& msg);

  // Runs the procedure of the timer that a timer message names, or the
  // reload procedure for a reload message.
  // The thread that made the loop; no lock.
  void dispatch(const Message& msg);

  // The procedure a reload message runs; none: reload messages do nothing.
  // The thread that made the loop; no lock.
  void set_reload(std::function<void()> procedure);

  // Posts the quit message. Safe from any thread and from a signal handler.
  void post_quit();

  // Posts a reload message; reloads posted before the loop takes one
  // collapse into it. A quit comes first. Safe from any thread.
  void post_reload();

 private:
  friend void install_quit_signals(MessageLoop& loop, void (*on_stop)());
  struct Impl;
  Impl* impl_ = nullptr;
};

// Holds SIGINT, SIGTERM and SIGHUP back from the calling thread and every
// thread it starts afterwards. Called first on the main thread, before any
// other thread exists, so that only install_quit_signals' thread ever takes
// them.
// Main thread, first thing; no lock.
void block_quit_signals();

// From now on SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and closing
// the console), also one that arrived since block_quit_signals, call
// `on_stop` and then post the quit message to `loop`, on a thread of their
// own, never in signal context: a stop is seen even while the main thread
// waits for the driver. `on_stop` runs once per request and must return soon.
// SIGHUP posts a reload message to `loop` instead (Windows has none).
// Main thread, during start-up; no lock. A later call replaces both.
void install_quit_signals(MessageLoop& loop, void (*on_stop)());

// How an operator sends a stop request here, for the log: "Ctrl-C, SIGTERM"
// (on Windows "Ctrl-C, Ctrl-Break"). Pure.
const char* stop_request_names();

}  // namespace tesmira::platform
