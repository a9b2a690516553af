// The start-up order, the message loop and the stop, over a table of the
// operations they call, so that tests can run the sequence with fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "settings/settings.h"

namespace tesmira {

// Exit codes of the program.
inline constexpr int kExitStopped = 0;
inline constexpr int kExitInitFailed = 1;
// A stop that did not close the tuner: a driver call held it up past its
// bound, or a second stop request ended it at once. A code that the service
// manager gives no name of its own.
inline constexpr int kExitStopOverdue = 10;
inline constexpr int kExitBadPid = 63;
inline constexpr int kExitNoLogMutex = -1;

// The project's version, which the build defines as TESMIRA_VERSION.
inline constexpr const char* kVersion = TESMIRA_VERSION;
inline constexpr const char* kBanner = "tesmira " TESMIRA_VERSION;
inline constexpr const char* kLegend[] = {
    "!!",
    "!!  Legend: in=received from dvb, d=discontinuity,",
    "!!  c=client connection, s=sended to client, b=buffer size",
    "!!",
};

// Everything the sequence calls, in the order it calls it. Lines of its own
// (priority, banner, legend, failures) go through log_print.
struct StartupOps {
  // Whether the file could not be read, and the line that says no settings
  // file was found ("" when there is one), for after the banner.
  SettingsLoad (*conf_load)(std::string_view extra);
  int32_t (*conf_int)(const char* key, int32_t def);
  // "" when the class was granted, else why not.
  std::string (*set_priority_class)(platform::PriorityClass cls);
  // Called once start-up has started every thread, after the affinity.
  void (*set_thread_priority_lowest)();
  bool (*log_create_mutex)();
  // From here on a stop request (SIGINT, SIGTERM, also one held back since
  // the start) is seen at once: start-up ends before its next step, and the
  // message loop ends. A reload request (SIGHUP) waits for the loop.
  void (*install_quit_signals)();
  bool (*stop_requested)();
  // Looks up the settings of the files the status tick writes.
  void (*status_files_init)();
  void (*print_status)();
  // Starts the main thread's periodic timer; the result is ignored.
  bool (*set_timer)(int64_t period_ms, void (*procedure)());
  bool (*load_pid_table)();
  // Reads the network outputs' settings; false (said) when one is bad.
  bool (*outputs_read)();
  int (*net_start)();
  bool (*in_buffer_init)();
  // 0, kTunerStopped (a stop request ended the opening), or a failure.
  int (*tuner_init)();
  void (*set_process_affinity)(uint32_t mask);
  // Starts the network outputs that were read, once the tuner runs.
  void (*outputs_start)();
  // Start-up is done: tells the service manager (which hears READY=1 once
  // the port listens too), and starts its keep-alive.
  void (*report_ready)();
  // Retrieves and dispatches messages until the quit message.
  void (*run_message_loop)();
  // The loop has ended: the stop is under way, within its bound.
  void (*request_stop)();
  void (*tuner_close)();
};

// Runs start-up, the message loop and the stop; returns the exit code. A
// stop requested during start-up closes what the tuner opened and returns 0,
// unless the tuner's opening failed meanwhile: that start has failed (1).
// `argument_warnings` (the ignored command-line arguments') come after the
// banner. Main thread.
int run_startup(const StartupOps& ops, const std::vector<std::string>& argument_warnings = {});

}  // namespace tesmira
