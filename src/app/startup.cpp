#include "app/startup.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/readiness.h"
#include "app/reload.h"
#include "app/startup_sequence.h"
#include "app/status.h"
#include "app/status_files.h"
#include "app/status_snapshot.h"
#include "app/stop.h"
#include "intake/intake.h"
#include "intake/late_delivery.h"
#include "log/log.h"
#include "never_destroyed.h"
#include "platform/clock.h"
#include "platform/journal.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "server/net.h"
#include "server/outputs.h"
#include "settings/settings.h"
#include "timing.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

// The main thread's message queue, never destroyed like every program-wide object.
platform::MessageLoop& main_loop() {
  static NeverDestroyed<platform::MessageLoop> loop;
  return loop.get();
}

int32_t lookup_int(const char* key, int32_t def) { return conf_int(key, def); }

// The main loop's timers: the status line's, and the service manager's keep-alive.
constexpr int kStatusTimer = 0;
constexpr int kKeepAliveTimer = 1;

bool start_status_timer(int64_t period_ms, void (*procedure)()) {
  return main_loop().set_timer(period_ms, procedure, kStatusTimer);
}

// The service manager's watchdog period; 0 when it does not watch.
int64_t g_watchdog_ms = 0;

// The main loop is alive; so is the tuner unless a driver call has been
// outstanding for a whole watchdog period, in which case the service manager
// is left to end the hung instance (and start it again).
void keep_alive() {
  const std::optional<OutstandingCall> call = tuner_outstanding_call();
  if (call && call->for_ms >= g_watchdog_ms) return;
  platform::service_notify("WATCHDOG=1");
}

// READY=1 waits for the port too: a unit must not show as running while
// nothing is served.
void report_ready() {
  program_readiness().start_up_done();
  g_watchdog_ms = platform::service_watchdog_ms();
  // Twice a period, as the service manager asks.
  if (g_watchdog_ms > 0) main_loop().set_timer(g_watchdog_ms / 2, keep_alive, kKeepAliveTimer);
}

// The log lock, then the writer thread; without the thread lines are
// written at once, as before it.
bool open_log() {
  if (!log_create_mutex()) return false;
  log_start_writer();
  return true;
}

bool init_in_buffer() { return in_buffer_init(); }

bool read_outputs() { return outputs_read(*settings_snapshot()); }
void start_outputs() { outputs_start(*settings_snapshot()); }

void port_not_served(const std::string& why) { program_readiness().port_not_served(why); }
void port_listens(const std::string& line) { program_readiness().port_listens(line); }

bool restart_status_timer(int64_t period_ms) { return start_status_timer(period_ms, print_status); }

// SIGHUP's reload message reaches the loop only once start-up is done.
void install_quit_signals() {
  main_loop().set_reload([] { reload_settings(restart_status_timer); });
  platform::install_quit_signals(main_loop(), stop_signal);
}

void run_message_loop() {
  platform::MessageLoop& loop = main_loop();
  platform::Message msg;
  while (loop.get_message(msg)) loop.dispatch(msg);
}

}  // namespace

int run_tesmira(const std::vector<std::string>& argument_warnings) {
  // Before the first line: under systemd each line then carries its priority.
  log_set_journal_prefix(platform::stdout_is_journal());
  program_started_ms();  // the time the status files name as the start
  // Before any other thread exists, so that every thread leaves SIGINT,
  // SIGTERM and SIGHUP to the thread that takes them.
  platform::block_quit_signals();
  // A log reader or a client that goes away makes writes fail, not the program end.
  platform::ignore_broken_pipe();
  // The driver's filters deliver to the intake, and the tuner's closing
  // watches it for deliveries that come after StopDVB.
  tuner_connect_intake(on_ts_data, on_section_data, &late_delivery_watch());
  net_watch_port({port_not_served, port_listens});
  const StartupOps ops{
      conf_load,
      lookup_int,
      platform::set_priority_class,
      platform::set_thread_priority_lowest,
      open_log,
      install_quit_signals,
      stop_requested,
      status_files_init,
      print_status,
      start_status_timer,
      load_pid_table,
      read_outputs,
      net_start,
      init_in_buffer,
      tuner_init,
      platform::set_process_affinity,
      start_outputs,
      report_ready,
      run_message_loop,
      request_stop,
      tuner_close,
  };
  const int code = run_startup(ops, argument_warnings);
  // A stop past its bound ends the process on its own thread.
  if (!claim_exit()) {
    for (;;) platform::sleep_ms(timing::kStopBound_ms);
  }
  // The status files say that this instance has ended.
  write_status_files_at_stop(true);
  // Every exit code but -1 leaves queued lines; -1 has written its own at once.
  log_flush_for_exit(timing::kLogFlushWait_ms);
  return code;
}

}  // namespace tesmira
