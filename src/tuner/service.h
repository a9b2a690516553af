// Following one service, picked by its programme number in the `service`
// setting: at every opening of the tuner its PAT and PMT are read and its
// PIDs get filters beside those of `pids`; while the tuner runs, a thread of
// its own follows the tables' changes and moves the filters with them; and
// the client's PAT is rewritten to list the service alone, unless
// `keep_original_pat` is set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "intake/psi_mailbox.h"
#include "log/line_gate.h"
#include "platform/mutex.h"
#include "settings/settings.h"
#include "tuner/service_filters.h"
#include "tuner/service_follower.h"

namespace tesmira {

struct Tuner;
class ClassicSink;

// The highest programme number.
inline constexpr int32_t kLastServiceNumber = 65535;

// The programme number that `text` gives in the number syntax, when it is
// all number and from 1 to 65535.
std::optional<int32_t> read_service_number(std::string_view text);

// Logs the notes of `update` in order: what the tables showed is news; a
// service they lack, a table that does not come or a section refused is a
// warning.
// Any thread; no lock needed (the log has its own).
void log_service_notes(const ServiceUpdate& update);

// What follows the program's service across the tuner's openings.
struct ServiceSession {
  // Guards the follower, `generation` and `running`. Taken after the tuner
  // lock, never before it.
  platform::Mutex lock;
  std::optional<ServiceFollower> follower;
  uint64_t generation = 0;  // counts openings and closings
  bool running = false;     // the opening is done: the follower's thread reads
  ServiceFilters filters;   // under the tuner lock
  PsiMailbox* mailbox = nullptr;
  ClassicSink* client_sink = nullptr;  // whose copies get the rewritten PAT
  bool thread_started = false;         // under the tuner lock
  // The mailbox's drops said so far, and the bound on their lines; under
  // `lock`.
  int64_t drops_said = 0;
  LineGate drop_lines{timing::kServiceLineGap_ms};
  PatSummary missing_from;  // the last whole PAT without the service, under `lock`
  // Runs `work` on the tuner under the tuner lock, but only on a tuner
  // that start-up has brought up, and neither once a stop is under way nor
  // after the final close. Set by the program's tuner.
  std::function<void(const std::function<void(Tuner&)>& work)> with_tuner;
};

// Says how many of the tables' packets the mailbox dropped since it last
// said so: the first time, then at most once each timing::kServiceLineGap_ms
// of `now_ms`. Nothing when none were dropped.
// A thread that reads the tables; takes the session's lock.
void report_table_drops(ServiceSession& s, int64_t now_ms);

// The program's session; null when its lock could not be made.
ServiceSession* program_service_session();

// Looks `service` up (and `keep_original_pat` when it is set) and, with a
// service, reads its tables and installs its filters; then hands the
// following to the follower's thread, which it starts the first time. An
// unknown service, a table that does not come and a refused filter are
// logged and leave the tuner running with what it has. A `service` value
// that is not a programme number fails (kTunerFailure); a stop request ends
// the wait for the tables within timing::kServiceStopLook_ms (kTunerStopped).
// The thread that opens the tuner, holding the tuner lock, after the
// filters of `pids` are in place.
int service_open(Tuner& tuner, const SettingsStore& store, bool section_mode);

// "service 2176: still not in the PAT of transport stream 1 (services: 1,
// 2)" while the last whole PAT did not list the followed service; "" when
// there is no service, it was found, or no PAT has come yet.
// Any thread; takes the session's lock.
std::string service_still_missing_line(ServiceSession& s);

// Removes the service's filters and stops the following until the next
// opening. Nothing without a service.
// The thread that closes the tuner, holding the tuner lock.
void service_close(Tuner& tuner);

}  // namespace tesmira
