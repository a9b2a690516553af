// When the service manager hears READY=1: once start-up is done and the
// port takes connections, in whichever order the two come. Until then each
// reason the port is not served goes out as STATUS=, so the manager's status
// shows why the unit is still starting.
#pragma once

#include <atomic>
#include <string>

#include "platform/service_manager.h"

namespace tesmira {

class Readiness {
 public:
  // `notify` sends one notice ("READY=1", "STATUS=...") to the service manager.
  explicit Readiness(void (*notify)(const char* state) = platform::service_notify)
      : notify_(notify) {}
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Start-up has done every step. Main thread; no lock.
  void start_up_done();
  // The port takes connections; `line` names what it serves. Only the
  // first call counts.
  // The net_in thread; no lock.
  void port_listens(const std::string& line);
  // Why the port is not served (yet): STATUS= while it does not listen.
  // The net_in thread, or the main thread for a server that did not start; no lock.
  void port_not_served(const std::string& why);
  // Whether READY=1 has gone out. Any thread; no lock.
  bool ready() const { return done_.load() == (kStartUpDone | kListening); }

 private:
  void both_done();

  static constexpr unsigned kStartUpDone = 1;
  static constexpr unsigned kListening = 2;
  void (*notify_)(const char* state);
  std::atomic<unsigned> done_{0};
  // Written by port_listens before its bit is set, read by whoever sees both.
  std::string line_;
  // A STATUS= with a reason has gone out: READY=1 then says what is served.
  std::atomic<bool> status_sent_{false};
};

// The program's, whose notices go to the service manager.
Readiness& program_readiness();

}  // namespace tesmira
