#include "tuner/service.h"

#include <algorithm>
#include <string>

#include "intake/classic_sink.h"
#include "log/log.h"
#include "never_destroyed.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "settings/number.h"
#include "timing.h"
#include "tuner/lifecycle.h"

namespace tesmira {

namespace {

// The client's PAT from this opening on: rewritten to the service alone,
// or the original.
void set_client_pat(ServiceSession& s, int32_t number, bool keep_pat) {
  if (s.client_sink == nullptr) return;
  if (keep_pat) {
    s.client_sink->keep_pat();
  } else {
    s.client_sink->rewrite_pat_for(number);
  }
}

// Keeps the PAT of a note that the service is missing, for the line that
// says it is still missing. Under the session's lock.
void keep_missing_from(ServiceSession& s, const ServiceUpdate& update) {
  for (const ServiceNote& note : update.notes) {
    if (note.kind == ServiceNoteKind::service_missing) s.missing_from = note.pat;
  }
}

// Reads the tables the opening waits for, installing the filters they ask
// for, until the service's PIDs are known, a wait has run out or the
// opening's whole wait has ended. False when a stop request ended it.
bool wait_for_tables(Tuner& tuner, ServiceSession& s) {
  uint8_t packet[kPacketBytes];
  for (;;) {
    int64_t deadline = kNoDeadline;
    {
      platform::MutexGuard hold(s.lock);
      if (!s.follower->opening_waits(platform::monotonic_ms())) return true;
      deadline = s.follower->deadline_ms();
    }
    if (tuner_stop_requested(tuner)) return false;
    const int64_t look = std::min(deadline, platform::monotonic_ms() + timing::kServiceStopLook_ms);
    const bool got = s.mailbox->pop_until(PsiReader::start, packet, look);
    ServiceUpdate update;
    const int64_t now = platform::monotonic_ms();
    {
      platform::MutexGuard hold(s.lock);
      update = got ? s.follower->take_packet(packet, now) : s.follower->poll(now);
      s.mailbox->set_pmt_pid(s.follower->pmt_pid());
      keep_missing_from(s, update);
    }
    apply_service_filters(tuner.driver, *tuner.pids, s.filters, tuner.callbacks.transport, update,
                          now);
    log_service_notes(update);
    report_table_drops(s, now);
  }
}

// The follower's thread: reads the tables while the tuner runs and moves the
// filters when they change, through the tuner lock like every driver call.
void follow(ServiceSession& s) {
  platform::set_thread_priority_normal();
  uint8_t packet[kPacketBytes];
  for (;;) {
    int64_t deadline = kNoDeadline;
    {
      platform::MutexGuard hold(s.lock);
      if (s.running) deadline = s.follower->deadline_ms();
    }
    const bool got = s.mailbox->pop_until(PsiReader::follower, packet, deadline);
    ServiceUpdate update;
    uint64_t generation = 0;
    const int64_t now = platform::monotonic_ms();
    {
      platform::MutexGuard hold(s.lock);
      if (!s.running) continue;
      generation = s.generation;
      update = got ? s.follower->take_packet(packet, now) : s.follower->poll(now);
      s.mailbox->set_pmt_pid(s.follower->pmt_pid());
      keep_missing_from(s, update);
    }
    report_table_drops(s, now);
    if (update.empty()) continue;
    bool current = update.add.empty() && update.remove.empty();
    if (!current) {
      s.with_tuner([&](Tuner& tuner) {
        {
          // A closing or opening since: what the update says is gone.
          platform::MutexGuard hold(s.lock);
          if (s.generation != generation || !s.running) return;
        }
        apply_service_filters(tuner.driver, *tuner.pids, s.filters, tuner.callbacks.transport,
                              update, platform::monotonic_ms());
        current = true;
      });
    }
    if (current) log_service_notes(update);
  }
}

void start_follower_thread(ServiceSession& s, int32_t number) {
  if (s.thread_started || !s.with_tuner) return;
  s.thread_started = platform::start_detached_thread("service_follow", [&s] { follow(s); });
  if (!s.thread_started) {
    log_warning(
        "service %d: cannot start the thread that follows its tables; changes of the PAT "
        "and the PMT are not followed.",
        number);
  }
}

}  // namespace

std::string service_still_missing_line(ServiceSession& s) {
  ServiceNote note;
  {
    platform::MutexGuard hold(s.lock);
    if (!s.follower || s.follower->stage() != ServiceStage::not_in_pat) return {};
    note.kind = ServiceNoteKind::service_missing;
    note.service = s.follower->service();
    note.pat = s.missing_from;
  }
  // The note's own text, so that the services are listed in one way.
  std::string text = service_note_text(note);
  const std::string said = ": not in the PAT";
  const std::size_t at = text.find(said);
  if (at != std::string::npos) text.insert(at + 2, "still ");
  return text;
}

void log_service_notes(const ServiceUpdate& update) {
  for (const ServiceNote& note : update.notes) {
    switch (note.kind) {
      case ServiceNoteKind::service_missing:
      case ServiceNoteKind::section_rejected:
      case ServiceNoteKind::no_pat:
      case ServiceNoteKind::no_pmt:
      case ServiceNoteKind::pmt_pid_unusable:
      case ServiceNoteKind::unsettled:
        log_warning("%s", service_note_text(note).c_str());
        break;
      default:
        log_print("%s", service_note_text(note).c_str());
        break;
    }
  }
}

void report_table_drops(ServiceSession& s, int64_t now_ms) {
  if (s.mailbox == nullptr) return;
  const int64_t dropped = s.mailbox->dropped();
  platform::MutexGuard hold(s.lock);
  if (dropped <= s.drops_said || !s.drop_lines.pass(now_ms)) return;
  const int32_t number = s.follower ? s.follower->service() : 0;
  log_warning(
      "service %d: %lld packets of its tables dropped since the last report: they came faster "
      "than they were read, so a change of the tables is seen at a later repetition.",
      number, static_cast<long long>(dropped - s.drops_said));
  s.drops_said = dropped;
}

std::optional<int32_t> read_service_number(std::string_view text) {
  // Without the wrap-around: a number past 65535 is none, whatever it wraps to.
  const std::optional<int64_t> number = exact_number(text);
  if (!number || *number < 1 || *number > kLastServiceNumber) return std::nullopt;
  return static_cast<int32_t>(*number);
}

ServiceSession* program_service_session() {
  static ServiceSession* instance = []() -> ServiceSession* {
    static NeverDestroyed<ServiceSession> storage;
    ServiceSession& s = storage.get();
    s.mailbox = psi_mailbox();
    s.client_sink = &classic_sink();
    return s.lock.create() ? &s : nullptr;
  }();
  return instance;
}

int service_open(Tuner& tuner, const SettingsStore& store, bool section_mode) {
  const std::string text = conf_string(store, "service", "");
  if (text.empty()) return 0;
  const std::optional<int32_t> number = read_service_number(text);
  if (!number) {
    log_failure("service %s: not a programme number from 1 to %d.", text.c_str(),
                kLastServiceNumber);
    return kTunerFailure;
  }
  const bool keep_pat = conf_int(store, "keep_original_pat", 0) != 0;
  ServiceSession* s = tuner.service;
  if (s == nullptr || tuner.pids == nullptr) return 0;
  if (section_mode) {
    log_warning(
        "service %d: not followed: with ss1 set the filters deliver sections, not "
        "transport packets.",
        *number);
    return 0;
  }
  if (s->mailbox == nullptr) {
    log_warning("service %d: not followed: the lock for its tables' packets cannot be created.",
                *number);
    return 0;
  }
  // The filters of pids are in place, which the closing removes.
  if (tuner_stop_requested(tuner)) return kTunerStopped;
  set_client_pat(*s, *number, keep_pat);
  s->mailbox->open(PsiReader::start);
  {
    platform::MutexGuard hold(s->lock);
    if (!s->follower) s->follower.emplace(*number);
    s->follower->restart(platform::monotonic_ms());
    ++s->generation;
    s->running = false;
  }
  add_service_filter(tuner.driver, *tuner.pids, s->filters, tuner.callbacks.transport, kPatPid,
                     platform::monotonic_ms());
  // The closing that follows a stop removes what was installed.
  if (!wait_for_tables(tuner, *s)) return kTunerStopped;
  {
    platform::MutexGuard hold(s->lock);
    s->running = true;
  }
  s->mailbox->hand_to(PsiReader::follower);
  start_follower_thread(*s, *number);
  return 0;
}

void service_close(Tuner& tuner) {
  ServiceSession* s = tuner.service;
  if (s == nullptr) return;
  {
    platform::MutexGuard hold(s->lock);
    if (!s->follower) return;
    s->running = false;
    ++s->generation;
  }
  if (s->mailbox != nullptr) s->mailbox->close();
  if (tuner.driver.loaded())
    remove_service_filters(tuner.driver, s->filters, platform::monotonic_ms());
  s->filters.installed.reset();
  // The next opening's delivery session opens every gate.
  s->filters.removed.reset();
}

}  // namespace tesmira
