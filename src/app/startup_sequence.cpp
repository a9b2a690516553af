#include "app/startup_sequence.h"

#include "app/startup_rules.h"
#include "log/log.h"
#include "tuner/driver.h"

namespace tesmira {

int run_startup(const StartupOps& ops, const std::vector<std::string>& argument_warnings) {
  const SettingsLoad settings = ops.conf_load("");
  // A file that is there but cannot be read is an operator's mistake: no
  // setting of it may silently give way to a default.
  if (settings.unreadable) return kExitInitFailed;
  const std::string& no_settings_file = settings.missing_line;

  const PriorityChoice priority = priority_for(ops.conf_int("priority", kDefaultPriority));
  const std::string refused = ops.set_priority_class(priority.cls);
  log_print("Priority: %s", priority.name);
  if (!refused.empty()) log_warning("Priority %s not granted: %s", priority.name, refused.c_str());

  if (!ops.log_create_mutex()) {
    log_failure("Error on init log_mutex.");
    return kExitNoLogMutex;
  }

  ops.install_quit_signals();
  // A stop request during start-up ends it before the next step, closing
  // the tuner when its opening has begun.
  auto stopped = [&ops](bool tuner_begun) {
    log_print("Stop requested during start-up.");
    if (tuner_begun) ops.tuner_close();
    return kExitStopped;
  };

  const int32_t period_ms = status_period_ms(ops.conf_int("refresh", kDefaultRefresh_s));
  ops.status_files_init();
  ops.print_status();
  ops.set_timer(period_ms, ops.print_status);

  log_print("%s", kBanner);
  if (!no_settings_file.empty()) log_warning("%s", no_settings_file.c_str());
  for (const std::string& line : argument_warnings) log_warning("%s", line.c_str());

  if (ops.stop_requested()) return stopped(false);
  if (!ops.load_pid_table()) return kExitBadPid;

  // A bad output line is a failed start, as a bad setting of the tuner is.
  if (ops.stop_requested()) return stopped(false);
  if (!ops.outputs_read()) return kExitInitFailed;

  // The program keeps receiving whether or not the network came up.
  if (ops.stop_requested()) return stopped(false);
  ops.net_start();

  // The input buffer logs its own failure line.
  if (ops.stop_requested()) return stopped(false);
  if (!ops.in_buffer_init()) return kExitInitFailed;

  if (ops.stop_requested()) return stopped(false);
  const int tuner_result = ops.tuner_init();
  // A failed opening is a failed start, whether or not a stop came meanwhile;
  // what it opened is left as it is, as after any failed start.
  if (tuner_result != 0 && tuner_result != kTunerStopped) {
    log_failure("Initialization failed !");
    return kExitInitFailed;
  }
  if (tuner_result == kTunerStopped || ops.stop_requested()) return stopped(true);

  const int32_t processor = ops.conf_int("processor", kNoAffinity);
  if (processor != kNoAffinity) ops.set_process_affinity(affinity_mask(processor));

  // From here to the stop, whether or not anyone is connected.
  ops.outputs_start();

  // The main thread drops below normal only now: where a thread inherits its
  // creator's level, the threads started so far (the log writer, net_in and
  // the driver's, by StartDVB) then start at the class's normal level, which
  // an unprivileged thread could not climb back to.
  ops.set_thread_priority_lowest();

  for (const char* line : kLegend) log_print("%s", line);
  ops.report_ready();

  ops.run_message_loop();

  ops.request_stop();
  ops.tuner_close();
  return kExitStopped;
}

}  // namespace tesmira
