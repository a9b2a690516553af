// The tuner as the rest of the program sees it. Every operation takes the
// tuner lock (the status line's signal report only when it is free), so no
// driver call overlaps a reload of the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver_api.h"
#include "tuner/signal_report.h"
#include "tuner/viewer_filters.h"

namespace tesmira {

struct LateDeliveryWatch;

// Where the driver's filters deliver (transport packets and sections), and
// where the closing sees the deliveries that come after StopDVB (none when
// null). Start-up hands the intake's over before the tuner is first opened;
// until then the filters get no callback.
// Main thread, before tuner_init; takes the tuner lock.
void tuner_connect_intake(DataCallback transport, DataCallback section, LateDeliveryWatch* late);

// Fills the PID table from `pids`. False for an item outside 0..8192.
bool load_pid_table();

// Reads the tuning parameters and opens the tuner. 0 on success;
// kTunerStopped when a stop request ended the opening before a step failed.
// First starts the call watch: from then on, a driver call that has not
// returned for long (at start-up, in a re-initialisation, anywhere) is named
// in the log once, by a thread that never waits for the tuner.
// Main thread, at start-up; takes the tuner lock.
int tuner_init();

// Removes the filters, stops the receiver and unloads the library.
// Main thread, at the end; takes the tuner lock.
void tuner_close();

// What tuner_reinit returns when the tuner is not there to re-initialise:
// start-up has not brought it up (yet, or at all), a stop is under way, or
// the final close has run. It then does nothing at all.
inline constexpr int kTunerClosed = 2;

// tuner_close, then tuner_init; returns the latter's result, or kTunerClosed.
// Does nothing to a tuner that start-up has not brought up (nor after a
// failed start, nor once a stop has been requested), without waiting for it.
// Unless it returns kTunerClosed, `signal_before` (when given) holds the
// driver's signal figures taken first, under the same hold of the lock,
// before the close (signal_when_lost).
// The server thread (the rate watchdog); takes the tuner lock.
int tuner_reinit(std::string* signal_before = nullptr);

// A reload's new settings, `store`: with `reopen` (the tuning, the filters
// or the service changed) the tuner is closed and opened again with them,
// one re-initialisation, the PID table refilled from `pids` first when
// `pids_changed`; without, only the signal report's switch is taken from
// them. Its lookups are not echoed again. Nothing when start-up has not
// brought the tuner up or a stop is under way; an opening that a stop cuts
// short ends as the stop's closing wants. 0, kTunerClosed (no tuner, or a
// stop) or the opening's failure.
// Main thread (a reload); takes the tuner lock.
int tuner_reload(const SettingsStore& store, bool reopen, bool pids_changed);

// The optional signal report; may re-issue the channel command. Only when
// the tuner is free: while another thread works on it (a re-initialisation,
// perhaps in a driver call that does not return) the report is skipped.
// The figures of the line it wrote, if it wrote one.
// Main thread (the status line); takes the tuner lock only if it is free.
std::optional<SignalReading> show_signal();

// A stop has been requested: an opening in progress ends before its next
// step, and the watchdog's re-initialisations do nothing from now on.
// Any thread; no lock.
void tuner_request_stop();

// The channel the tuner was last opened with: frequency 0 while none is
// configured or before start-up has read it. Only a reload changes it.
struct TunedChannel {
  int32_t frequency = 0;
  int32_t polarisation = 0;
  int32_t symbol_rate = 0;
};
// Any thread; no lock.
TunedChannel tuned_channel();

// Where the filters installed for the viewers deliver: those of one PID to
// `pids`, that of the whole transponder to `all`. Until then no such filter
// is installed.
// Main thread, before the viewers' port serves; takes the tuner lock.
void tuner_connect_viewers(DataCallback pids, DataCallback all);

// Installs filters for the PIDs of `wanted` that need one (all or nothing).
// Not done while start-up has not brought the tuner up, or once a stop is
// under way; waits for the tuner lock as long as another thread works on
// the tuner.
// The viewers' filter thread; takes the tuner lock.
ViewerFilterResult tuner_add_viewer_filters(const ViewerPids& wanted);

// Makes the viewers' filters those of `wanted`; false when not done (as
// above).
// The viewers' filter thread; takes the tuner lock.
bool tuner_set_viewer_filters(const ViewerPids& wanted);

struct OutstandingCall {
  const char* name;  // the entry point's
  int64_t for_ms;
};

// The driver call that has not returned yet, if any, and for how long.
// Any thread; no lock.
std::optional<OutstandingCall> tuner_outstanding_call();

}  // namespace tesmira
