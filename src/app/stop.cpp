#include "app/stop.h"

#include <atomic>
#include <optional>

#include "app/startup_sequence.h"
#include "app/status_files.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/thread.h"
#include "timing.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_exit_claimed{false};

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
  tuner_request_stop();
  platform::service_notify("STOPPING=1");
  const bool bounded = platform::start_detached_thread("stop_bound", [] {
    platform::sleep_ms(timing::kStopBound_ms);
    end_overdue_stop();
  });
  if (!bounded) log_warning("The stop has no time limit: its thread cannot be started.");
}

bool stop_requested() { return g_stop_requested.load(); }

bool claim_exit() { return !g_exit_claimed.exchange(true); }

}  // namespace tesmira
