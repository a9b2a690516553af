#include "tuner/lifecycle.h"

#include <algorithm>
#include <functional>

#include "log/log.h"
#include "never_destroyed.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "timing.h"
#include "tuner/service.h"
#include "tuner/signal_report.h"
#include "tuner/tuner.h"
#include "tuner/viewer_filters.h"

namespace tesmira {

namespace {

// The filter that delivers `pid`'s packets, or 0 when none of this table's
// does (the every-packet PID 8192 stands in for any).
int32_t filter_of(const PidTable& table, int32_t pid) {
  if (pid >= 0 && pid <= kMaxPid && table.pid_enabled[pid] != 0) return table.pid_filter[pid];
  if (table.pid_enabled[kMaxPid] != 0) return table.pid_filter[kMaxPid];
  return 0;
}

// After StopDVB: waits a moment for deliveries that come all the same,
// reporting the first late one (since the last filter's removal) once.
// False when any came, so that the library must stay loaded: a driver that
// delivers late can pause for any time and go on.
bool deliveries_ended(Tuner& tuner) {
  if (tuner.late == nullptr) return true;
  const LateDeliveries late = wait_for_deliveries_to_end(*tuner.late, timing::kDeliveriesQuiet_ms,
                                                         timing::kDeliveriesEndBound_ms);
  if (late.count == 0) return true;
  if (!tuner.late_reported) {
    tuner.late_reported = true;
    if (late.first_pid == kSectionDelivery) {
      log_warning(
          "Warning: the driver delivered a section after DelFilter or StopDVB; such deliveries "
          "are dropped and its library stays loaded from now on.");
    } else {
      int32_t filter = tuner.pids != nullptr ? filter_of(*tuner.pids, late.first_pid) : 0;
      // Else a viewers' filter, whose number stays after its removal.
      if (filter == 0 && tuner.viewers != nullptr && late.first_pid >= 0 &&
          late.first_pid <= kMaxPid) {
        filter = tuner.viewers->number[static_cast<size_t>(late.first_pid)];
      }
      log_warning(
          "Warning: the driver delivered after DelFilter or StopDVB (filter %d, pid %d); such "
          "deliveries are dropped and its library stays loaded from now on.",
          filter, late.first_pid);
    }
  }
  return false;
}

bool kept_loaded(const Tuner& tuner, platform::LibraryHandle handle) {
  return std::find(tuner.kept_loaded.begin(), tuner.kept_loaded.end(), handle) !=
         tuner.kept_loaded.end();
}

}  // namespace

bool tuner_stop_requested(const Tuner& tuner) {
  return tuner.stop != nullptr && tuner.stop->load();
}

int tuner_open(Tuner& tuner, const SettingsStore& store) {
  tuner.stopped_before_filters = false;
  // Ends the opening for a stop request, before the step that would follow.
  auto stopped = [&tuner] {
    tuner.stopped_before_filters = true;
    return kTunerStopped;
  };
  if (tuner_stop_requested(tuner)) return stopped();
  std::string name = conf_string(store, "kelvane", kDefaultDriverLibrary);
  tuner.driver.handle = tuner.loader.load(name.c_str());
  if (!tuner.driver.loaded()) {
    clear_entry_points(tuner.driver);
    log_failure("LoadLibrary(%s) failed.", name.c_str());
    const std::string why = tuner.loader.failure != nullptr ? tuner.loader.failure() : "";
    if (!why.empty()) log_failure("%s", why.c_str());
    return kTunerFailure;
  }
  if (lookup_entry_points(tuner.driver, tuner.loader) != 0) return kTunerFailure;
  if (tuner.late != nullptr) {
    tuner.session = open_delivery_session(tuner.intake.transport, tuner.intake.section, tuner.late);
    tuner.callbacks = {tuner.session.transport, tuner.session.section};
  }

  const TunerDriver& driver = tuner.driver;
  if (tuner_stop_requested(tuner)) return stopped();
  if (call_entry(driver, "CheckForDVB", driver.CheckForDVB) == 0) {
    log_failure("CheckForDVB() failed.");
    return kTunerFailure;
  }
  if (tuner_stop_requested(tuner)) return stopped();
  if (call_entry(driver, "StartDVB", driver.StartDVB) == 0) {
    log_failure("StartDVB() failed.");
    return kTunerFailure;
  }
  if (tuner_stop_requested(tuner)) return stopped();
  if (tuner.params.frequency != 0) {
    int result = tuner_tune(driver, tuner.params, store);
    if (result != 0) return result;
    if (tuner_stop_requested(tuner)) return stopped();
  }
  tuner.show_signal_info = conf_int(store, "show_signal_info", 0);
  show_signal(tuner);
  if (tuner_stop_requested(tuner)) return stopped();
  if (tuner.pids == nullptr) return kTunerFailure;
  bool section_mode = false;
  const int result =
      install_filters(driver, *tuner.pids, store, tuner.callbacks, tuner.mac, &section_mode);
  if (result != 0) return result;
  return service_open(tuner, store, section_mode);
}

std::string tuner_check_settings(const SettingsStore& store) {
  ChannelParams params;
  if (read_channel_params(store, params) != 0) {
    return "lnb or tuner cannot be used: lnb takes three numbers; tuner a frequency, a "
           "polarisation, a symbol rate, an FEC and an optional modulation";
  }
  conf_string(store, "kelvane", kDefaultDriverLibrary);
  if (params.frequency != 0) {
    std::string why;
    if (!parse_diseqc(conf_list(store, "diseqc", ""), &why)) return "incorrect diseqc: " + why;
    conf_int(store, "diseqc11", kNoDiseqcCommand);
    conf_int(store, "diseqc12", kNoDiseqcCommand);
  }
  conf_int(store, "show_signal_info", 0);
  if (conf_int(store, "ss1", 0) != 0) conf_string(store, "ss1_mac_filter", "");
  const std::string service = conf_string(store, "service", "");
  if (service.empty()) return {};
  if (!read_service_number(service)) {
    return "service " + service + ": not a programme number from 1 to " +
           std::to_string(kLastServiceNumber);
  }
  conf_int(store, "keep_original_pat", 0);
  return {};
}

int tuner_init(Tuner& tuner, const SettingsStore& store) {
  int result = read_channel_params(store, tuner.params);
  if (result != 0) return result;
  return tuner_open(tuner, store);
}

void tuner_close(Tuner& tuner) {
  TunerDriver& driver = tuner.driver;
  if (tuner.viewers != nullptr && tuner.viewers->flags != nullptr) {
    close_viewer_filters(driver, *tuner.viewers);
  }
  service_close(tuner);
  if (driver.loaded()) {
    if (tuner.pids != nullptr && !tuner.stopped_before_filters) remove_filters(driver, *tuner.pids);
    // From here on every delivery breaks the driver's rules: its filters
    // are gone.
    if (tuner.late != nullptr) watch_late_deliveries(*tuner.late);
    end_delivery_session(tuner.session);
    if (driver.StopDVB != nullptr && call_entry(driver, "StopDVB", driver.StopDVB) == 0) {
      log_failure("StopDVB failed.");
    }
    // A library whose threads may still run is left loaded rather than
    // unmapped under them; a later opening loads it again all the same.
    if (kept_loaded(tuner, driver.handle)) {
      // Its deliveries are dropped; there is nothing to wait for.
    } else if (deliveries_ended(tuner)) {
      tuner.loader.unload(driver.handle);
    } else {
      tuner.kept_loaded.push_back(driver.handle);
    }
  }
  tuner.session = {};
  driver.handle = nullptr;
  clear_entry_points(driver);
  tuner.stopped_before_filters = false;
}

int tuner_reinit(Tuner& tuner, const SettingsStore& store) {
  tuner_close(tuner);
  return tuner_init(tuner, store);
}

std::optional<SignalReading> show_signal(Tuner& tuner) {
  return show_signal(tuner.driver, tuner.params, tuner.show_signal_info);
}

// The program's tuner. Every operation on it holds the tuner lock, so the
// timer's signal report, the watchdog's re-initialisation and the final
// close never overlap and no entry point is called while the library is
// being replaced. The status line's signal report only takes the lock when
// it is free, so that a driver call that does not return never holds the
// main thread.
namespace {

// How far start-up has brought the tuner. The watchdog acts only on a tuner
// that start-up has brought up; a client served while start-up is still on
// its way, or after it failed, must not make it open the tuner.
enum class Phase { waiting, starting, up, failed, closed };

struct ProgramTuner {
  Tuner tuner;
  platform::Mutex lock;
  // Guards `phase` and the skip lines that depend on it, so that none of
  // them comes after start-up has logged its failure.
  platform::Mutex phase_lock;
  Phase phase = Phase::waiting;
  bool said_not_started = false;  // under phase_lock
  std::atomic<bool> stop{false};
  DriverCallWatch watch;
  // The outstanding call the call watch has named already.
  std::atomic<uint64_t> named_serial{0};
  std::atomic<bool> call_watch_started{false};
  // What start-up connected the tuner to.
  FilterCallbacks callbacks;
  LateDeliveryWatch* late = nullptr;
  bool replaced_loader = false;  // by a test
  // The channel start-up read, published for readers that must not wait
  // for the tuner lock.
  std::atomic<int32_t> frequency{0};
  std::atomic<int32_t> polarisation{0};
  std::atomic<int32_t> symbol_rate{0};
  ViewerFilters viewers;  // under lock
};

Tuner fresh_tuner(ProgramTuner& program, const LibraryLoader& loader) {
  Tuner tuner;
  tuner.pids = &pid_table();
  tuner.loader = loader;
  tuner.callbacks = program.callbacks;
  tuner.intake = program.callbacks;
  tuner.stop = &program.stop;
  // A library that lives in the test has no threads of its own to wait for.
  tuner.late = program.replaced_loader ? nullptr : program.late;
  tuner.driver.watch = &program.watch;
  tuner.service = program_service_session();
  tuner.viewers = &program.viewers;
  return tuner;
}

// Runs `work` under the tuner lock on a tuner that start-up has brought up,
// unless a stop is under way or the final close has run; waits for the lock
// as long as another thread works on the tuner. The service's follower
// thread, which moves the filters with the tables; takes the tuner lock.
void with_tuner_up(ProgramTuner& program, const std::function<void(Tuner&)>& work) {
  // The final close follows; the lock may be held by a driver call that hangs.
  if (program.stop.load()) return;
  platform::MutexGuard hold(program.lock);
  if (program.stop.load()) return;
  {
    // Start-up sets its phase before it gives the lock back, so this is its
    // last word: up, failed, or closed by the final close.
    platform::MutexGuard phase(program.phase_lock);
    if (program.phase != Phase::up) return;
  }
  work(program.tuner);
}

// Never destroyed: the server thread may still reach the tuner while the
// process exits. Null when its locks could not be made.
ProgramTuner* program_tuner() {
  static ProgramTuner* instance = []() -> ProgramTuner* {
    static NeverDestroyed<ProgramTuner> storage;
    ProgramTuner& program = storage.get();
    program.tuner = fresh_tuner(program, system_library_loader());
    if (!program.lock.create() || !program.phase_lock.create()) return nullptr;
    if (ServiceSession* session = program_service_session()) {
      ProgramTuner* self = &program;
      session->with_tuner = [self](const std::function<void(Tuner&)>& work) {
        with_tuner_up(*self, work);
      };
    }
    return &program;
  }();
  return instance;
}

void set_phase(ProgramTuner& program, Phase phase) {
  platform::MutexGuard hold(program.phase_lock);
  program.phase = phase;
}

// Holds a lock that try_lock has taken, for one scope.
class HeldLock {
 public:
  explicit HeldLock(platform::Mutex& m) : m_(m) {}
  ~HeldLock() { m_.unlock(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  platform::Mutex& m_;
};

void say_already_closed() { log_print("Tuner already closed; re-initialisation skipped."); }

// Names a driver call that has been outstanding for long, once per call.
// The call watch's thread; no lock.
void name_slow_call(ProgramTuner& program) {
  const std::optional<DriverCallWatch::Call> call = program.watch.outstanding();
  if (!call) return;
  const int64_t for_ms = platform::monotonic_ms() - call->since_ms;
  if (for_ms < timing::kSlowDriverCall_ms) return;
  if (program.named_serial.exchange(call->serial) == call->serial) return;
  log_failure("Driver call %s() has not returned for %lld s.", call->name,
              static_cast<long long>(for_ms / 1000));
}

// Starts the thread that names a driver call that does not return, once,
// before the first call: at start-up, in a re-initialisation, at the close,
// whichever thread waits in it.
void start_call_watch(ProgramTuner& program) {
  if (program.call_watch_started.exchange(true)) return;
  ProgramTuner* self = &program;
  const bool started = platform::start_detached_thread("call_watch", [self] {
    platform::set_thread_priority_normal();
    for (;;) {
      platform::sleep_ms(timing::kCallWatchLook_ms);
      name_slow_call(*self);
    }
  });
  if (!started) {
    log_warning(
        "Warning: cannot start the driver call watch thread; a driver call that does not "
        "return is named only by the stop.");
  }
}

}  // namespace

namespace {

void publish_channel(ProgramTuner& program) {
  program.frequency.store(program.tuner.params.frequency);
  program.polarisation.store(program.tuner.params.polarisation);
  program.symbol_rate.store(program.tuner.params.symbol_rate);
}

}  // namespace

int tuner_init() {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) {
    log_failure("Cannot create the tuner lock: out of memory or system resources.");
    return kTunerFailure;
  }
  start_call_watch(*program);
  set_phase(*program, Phase::starting);
  platform::MutexGuard hold(program->lock);
  const int result = tuner_init(program->tuner, *settings_snapshot());
  publish_channel(*program);
  set_phase(*program, result == 0 ? Phase::up : Phase::failed);
  return result;
}

void tuner_close() {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return;
  platform::MutexGuard hold(program->lock);
  tuner_close(program->tuner);
  set_phase(*program, Phase::closed);
  if (const uint64_t dropped = dropped_deliveries(); dropped > 0) {
    log_warning(
        "Warning: %llu deliveries that the driver made after removing their filter or after "
        "StopDVB were dropped.",
        static_cast<unsigned long long>(dropped));
  }
}

int tuner_reinit(std::string* signal_before) {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return kTunerFailure;
  {
    platform::MutexGuard phase(program->phase_lock);
    switch (program->phase) {
      case Phase::waiting:
      case Phase::starting:
        // Once: a slow start with a client served meanwhile would say it at every batch.
        if (!program->said_not_started) {
          program->said_not_started = true;
          log_print("Tuner not started yet; re-initialisation skipped.");
        }
        return kTunerClosed;
      case Phase::failed:
        // The start's failure has been logged; only the exit follows.
        return kTunerClosed;
      case Phase::closed:
        say_already_closed();
        return kTunerClosed;
      case Phase::up:
        break;
    }
  }
  // A stop is under way: the final close follows.
  if (program->stop.load()) return kTunerClosed;
  platform::MutexGuard hold(program->lock);
  {
    platform::MutexGuard phase(program->phase_lock);
    if (program->phase == Phase::closed) {
      say_already_closed();
      return kTunerClosed;
    }
  }
  if (program->stop.load()) return kTunerClosed;
  if (signal_before != nullptr) *signal_before = signal_when_lost(program->tuner.driver);
  return tuner_reinit(program->tuner, *settings_snapshot());
}

int tuner_reload(const SettingsStore& store, bool reopen, bool pids_changed) {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return kTunerFailure;
  if (program->stop.load()) return kTunerClosed;
  platform::MutexGuard hold(program->lock);
  {
    platform::MutexGuard phase(program->phase_lock);
    if (program->phase != Phase::up) return kTunerClosed;
  }
  if (program->stop.load()) return kTunerClosed;
  // The reload has echoed every setting already.
  LookupRecord quiet(true);
  if (!reopen) {
    program->tuner.show_signal_info = conf_int(store, "show_signal_info", 0);
    return 0;
  }
  tuner_close(program->tuner);
  if (pids_changed) {
    LogMute mute;
    load_pid_table(store, pid_table());
  }
  const int result = tuner_init(program->tuner, store);
  publish_channel(*program);
  // An opening that a stop cut short: the final close follows.
  return program->stop.load() ? kTunerClosed : result;
}

std::optional<SignalReading> show_signal() {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return std::nullopt;
  if (!program->lock.try_lock()) return std::nullopt;
  HeldLock hold(program->lock);
  return show_signal(program->tuner);
}

void tuner_request_stop() {
  ProgramTuner* program = program_tuner();
  if (program != nullptr) program->stop.store(true);
}

TunedChannel tuned_channel() {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return {};
  return {program->frequency.load(), program->polarisation.load(), program->symbol_rate.load()};
}

std::optional<OutstandingCall> tuner_outstanding_call() {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return std::nullopt;
  const std::optional<DriverCallWatch::Call> call = program->watch.outstanding();
  if (!call) return std::nullopt;
  return OutstandingCall{call->name, platform::monotonic_ms() - call->since_ms};
}

void tuner_connect_intake(DataCallback transport, DataCallback section, LateDeliveryWatch* late) {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return;
  platform::MutexGuard hold(program->lock);
  program->callbacks = {transport, section};
  program->late = late;
  program->tuner.callbacks = program->callbacks;
  program->tuner.intake = program->callbacks;
  program->tuner.late = program->replaced_loader ? nullptr : late;
}

void tuner_connect_viewers(DataCallback pids, DataCallback all) {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return;
  platform::MutexGuard hold(program->lock);
  program->viewers.pids_callback = pids;
  program->viewers.all_callback = all;
  program->viewers.flags = &viewer_filter_flags();
}

ViewerFilterResult tuner_add_viewer_filters(const ViewerPids& wanted) {
  ViewerFilterResult result;
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return result;
  with_tuner_up(*program, [&](Tuner& tuner) {
    if (tuner.viewers == nullptr || tuner.viewers->flags == nullptr || tuner.pids == nullptr)
      return;
    result = add_viewer_filters(tuner.driver, *tuner.pids, *tuner.viewers, wanted,
                                platform::monotonic_ms());
    if (!result.refused) return;
    // The driver's limit, as far as the program knows it: all it installed.
    result.others = static_cast<int32_t>(std::count_if(tuner.pids->pid_enabled.begin(),
                                                       tuner.pids->pid_enabled.end(),
                                                       [](uint8_t n) { return n != 0; }));
    if (tuner.service != nullptr) {
      result.others += static_cast<int32_t>(tuner.service->filters.installed.count());
    }
  });
  return result;
}

bool tuner_set_viewer_filters(const ViewerPids& wanted) {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return false;
  bool done = false;
  with_tuner_up(*program, [&](Tuner& tuner) {
    if (tuner.viewers == nullptr || tuner.viewers->flags == nullptr || tuner.pids == nullptr)
      return;
    set_viewer_filters(tuner.driver, *tuner.pids, *tuner.viewers, wanted, platform::monotonic_ms());
    done = true;
  });
  return done;
}

void tuner_replace_loader(const LibraryLoader& loader) {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return;
  platform::MutexGuard hold(program->lock);
  program->tuner.loader = loader;
  program->replaced_loader = true;
  program->tuner.late = nullptr;
}

void tuner_reset_for_tests() {
  ProgramTuner* program = program_tuner();
  if (program == nullptr) return;
  platform::MutexGuard hold(program->lock);
  program->tuner = fresh_tuner(*program, program->tuner.loader);
  set_phase(*program, Phase::waiting);
  {
    platform::MutexGuard phase(program->phase_lock);
    program->said_not_started = false;
  }
  program->stop.store(false);
  program->named_serial.store(0);
  program->frequency.store(0);
  program->polarisation.store(0);
  program->symbol_rate.store(0);
}

}  // namespace tesmira
