#include "app/stop.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include "app/startup_sequence.h"
#include "app/status_files.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/thread.h"
#include "timing.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_exit_claimed{false};
// Whether the stop has said what it waits for.
std::atomic<bool> g_wait_said{false};
std::atomic<int64_t> g_stop_began_ms{0};

// How often the stop's bound looks for a driver call that holds it up, and
// how long a call must have been outstanding during the stop to be named.
constexpr int64_t kStopLook_ms = 100;
constexpr int64_t kStopWaitNamed_ms = 1000;

// Says once what the stop waits for, if a driver call is outstanding: the
// call, the time left of the bound, and how to end the stop at once.
void say_what_the_stop_waits_for(int64_t outstanding_at_least_ms) {
  const std::optional<OutstandingCall> call = tuner_outstanding_call();
  if (!call || call->for_ms < outstanding_at_least_ms) return;
  if (g_wait_said.exchange(true)) return;
  const int64_t spent = platform::monotonic_ms() - g_stop_began_ms.load();
  const int64_t left_ms = timing::kStopBound_ms > spent ? timing::kStopBound_ms - spent : 0;
  log_warning(
      "Stop: waiting for driver call %s() to return, %lld s at most; a second stop request "
      "(%s) ends the program at once without closing the tuner.",
      call->name, static_cast<long long>((left_ms + 999) / 1000), platform::stop_request_names());
}

// The bound has run out: the stop is left behind where it stands.
void end_overdue_stop() {
  if (!claim_exit()) return;
  const long long bound_s = timing::kStopBound_ms / 1000;
  if (const std::optional<OutstandingCall> call = tuner_outstanding_call()) {
    log_failure(
        "Stop: driver call %s() has not returned for %lld s; the program ends without "
        "closing the tuner.",
        call->name, static_cast<long long>(call->for_ms / 1000));
  } else {
    log_failure("Stop: the tuner did not close within %lld s; the program ends anyway.", bound_s);
  }
  // Unless a tick is writing them: the bound waits for nothing.
  write_status_files_at_stop(false);
  log_flush_for_exit(timing::kLogFlushWait_ms);
  platform::end_process_now(kExitStopOverdue);
}

}  // namespace

void request_stop() {
  if (g_stop_requested.exchange(true)) return;
  g_stop_began_ms.store(platform::monotonic_ms());
  tuner_request_stop();
  platform::service_notify("STOPPING=1");
  say_what_the_stop_waits_for(0);
  const bool bounded = platform::start_detached_thread("stop_bound", [] {
    const int64_t end_ms = g_stop_began_ms.load() + timing::kStopBound_ms;
    for (int64_t now = platform::monotonic_ms(); now < end_ms; now = platform::monotonic_ms()) {
      platform::sleep_ms(std::min(kStopLook_ms, end_ms - now));
      // A call that the closing makes, and that does not return.
      say_what_the_stop_waits_for(kStopWaitNamed_ms);
    }
    end_overdue_stop();
  });
  if (!bounded) log_warning("The stop has no time limit: its thread cannot be started.");
}

void stop_signal() {
  if (!g_stop_requested.load()) {
    request_stop();
    return;
  }
  // The main thread ends the process already, or the bound does.
  if (!claim_exit()) return;
  log_failure("Stop: a second stop request; the program ends now without closing the tuner.");
  log_flush_for_exit(timing::kLogFlushWait_ms);
  platform::end_process_now(kExitStopOverdue);
}

bool stop_requested() { return g_stop_requested.load(); }

bool claim_exit() { return !g_exit_claimed.exchange(true); }

}  // namespace tesmira
