// Opening, closing and re-initialising the tuner.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intake/late_delivery.h"
#include "settings/settings.h"
#include "tuner/channel.h"
#include "tuner/driver.h"
#include "tuner/pid_filters.h"
#include "tuner/signal_report.h"

namespace tesmira {

struct ServiceSession;
struct ViewerFilters;

// Everything an opening sets up and a closing takes down.
struct Tuner {
  TunerDriver driver;
  ChannelParams params;
  int32_t show_signal_info = 0;
  PidTable* pids = nullptr;
  LibraryLoader loader;
  // What the filters are handed: the intake's callbacks, or with `late`
  // those of the opening's delivery session, which pass on to `intake`.
  FilterCallbacks callbacks;
  FilterCallbacks intake;
  DeliverySession session;
  MacFilter mac;  // what the section filters point at while installed
  // Set when a stop is requested: an opening then ends before its next step.
  const std::atomic<bool>* stop = nullptr;
  // Where the callbacks show deliveries that come after StopDVB; without
  // it the filters get the intake's callbacks as they are and the library
  // is unloaded right after StopDVB.
  LateDeliveryWatch* late = nullptr;
  // The last opening ended for a stop before it installed any filter, so
  // the closing has none to remove.
  bool stopped_before_filters = false;
  // A late delivery has been reported; it is reported once.
  bool late_reported = false;
  // The libraries that delivered after their filters were removed: never
  // unloaded again, as no wait can tell when their threads are done.
  std::vector<platform::LibraryHandle> kept_loaded;
  // What follows the `service` setting's programme; none: it is not followed.
  ServiceSession* service = nullptr;
  // The filters the viewers of the HTTP port asked for; none: no viewers.
  ViewerFilters* viewers = nullptr;
};

// The default of `kelvane`, the driver library's file.
inline constexpr const char* kDefaultDriverLibrary = "kelvane.dll";

// Whether a stop has been requested, so that an opening ends before its
// next step and a wait in it ends early.
// The thread that holds the tuner lock.
bool tuner_stop_requested(const Tuner& tuner);

// Loads the library named by `kelvane`, looks its entry points up, checks
// for and starts the receiver, tunes it when a channel is configured, makes
// one signal report and installs the filters, then those of the service
// when one is set. A failure undoes nothing. A stop request ends it before
// its next step (or the service's wait for its tables) with kTunerStopped.
int tuner_open(Tuner& tuner, const SettingsStore& store);

// Looks up the settings of one opening in its order, echoing each, without
// calling the driver: "" when an opening can use them, else what is wrong
// (the tuning parameters, the diseqc words, the service number).
// Any thread; no lock.
std::string tuner_check_settings(const SettingsStore& store);

// read_channel_params, then tuner_open. 0 on success.
int tuner_init(Tuner& tuner, const SettingsStore& store);

// Removes the filters, stops the receiver and unloads the library, calling
// only the entry points that were found; nothing when no library is loaded.
// From the last filter's removal on, deliveries are dropped. A library that
// delivers after that (by the end of a short wait after StopDVB) is never
// unloaded, then or later.
void tuner_close(Tuner& tuner);

// tuner_close, then tuner_init.
int tuner_reinit(Tuner& tuner, const SettingsStore& store);

// The signal report of an open tuner; the figures it logged, if any.
std::optional<SignalReading> show_signal(Tuner& tuner);

// Replaces how the program's tuner loads its library (tests only; no tuner
// operation may be running). The PID table stays the program's. Such a
// library lives in the test and has no threads: closings no longer wait
// for late deliveries.
void tuner_replace_loader(const LibraryLoader& loader);

// Returns the program's tuner to its state at start (tests only; no tuner
// operation may be running). The loader and what start-up connected are kept.
void tuner_reset_for_tests();

}  // namespace tesmira
