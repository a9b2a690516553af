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
#include <string_view>

#include "intake/pat_rewriter.h"
#include "intake/psi_mailbox.h"
#include "platform/mutex.h"
#include "settings/settings.h"
#include "tuner/service_filters.h"
#include "tuner/service_follower.h"

namespace tesmira {

struct Tuner;
struct InBuffer;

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
  InBuffer* client_buffer = nullptr;    // whose copies get the rewritten PAT
  std::optional<PatRewriter> rewriter;  // under the client buffer's lock
  bool thread_started = false;          // under the tuner lock
  // Runs `work` on the tuner under the tuner lock, but only on a tuner
  // that start-up has brought up, and neither once a stop is under way nor
  // after the final close. Set by the program's tuner.
  std::function<void(const std::function<void(Tuner&)>& work)> with_tuner;
};

// The program's session; null when its lock could not be made.
ServiceSession* program_service_session();

// Looks `service` up (and `keep_original_pat` when it is set) and, with a
// service, reads its tables and installs its filters; then hands the
// following to the follower's thread, which it starts the first time. An
// unknown service, a table that does not come and a refused filter are
// logged and leave the tuner running with what it has. A `service` value
// that is not a programme number fails (kTunerFailure), and so does a stop
// request, which ends the wait for the tables within
// timing::kServiceStopLook_ms.
// The thread that opens the tuner, holding the tuner lock, after the
// filters of `pids` are in place.
int service_open(Tuner& tuner, const SettingsStore& store, bool section_mode);

// Removes the service's filters and stops the following until the next
// opening. Nothing without a service.
// The thread that closes the tuner, holding the tuner lock.
void service_close(Tuner& tuner);

}  // namespace tesmira
