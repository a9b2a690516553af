#include "tuner/service.h"

#include <algorithm>
#include <string>

#include "intake/in_buffer.h"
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

bool waiting_for_tables(const ServiceFollower& follower) {
  const ServiceStage stage = follower.stage();
  return (stage == ServiceStage::waiting_for_pat || stage == ServiceStage::waiting_for_pmt) &&
         follower.deadline_ms() != kNoDeadline;
}

// The client's PAT from this opening on: rewritten to the service alone,
// or the original.
void set_client_pat(ServiceSession& s, int32_t number, bool keep_pat) {
  if (s.client_buffer == nullptr) return;
  platform::MutexGuard hold(s.client_buffer->buffer_mutex);
  if (keep_pat) {
    s.client_buffer->pat_rewriter = nullptr;
    return;
  }
  // After a re-tune the PAT is read afresh; the counter goes on.
  if (s.rewriter) {
    s.rewriter->reset();
  } else {
    s.rewriter.emplace(number);
  }
  s.client_buffer->pat_rewriter = &*s.rewriter;
}

// Reads the tables the opening waits for, installing the filters they ask
// for, until the service's PIDs are known or a wait has run out. False when
// a stop request ended it.
bool wait_for_tables(Tuner& tuner, ServiceSession& s) {
  uint8_t packet[kPacketBytes];
  for (;;) {
    int64_t deadline = kNoDeadline;
    {
      platform::MutexGuard hold(s.lock);
      if (!waiting_for_tables(*s.follower)) return true;
      deadline = s.follower->deadline_ms();
    }
    if (tuner_stop_requested(tuner)) return false;
    const int64_t look = std::min(deadline, platform::monotonic_ms() + timing::kServiceStopLook_ms);
    const bool got = s.mailbox->pop_until(PsiReader::start, packet, look);
    ServiceUpdate update;
    {
      platform::MutexGuard hold(s.lock);
      const int64_t now = platform::monotonic_ms();
      update = got ? s.follower->take_packet(packet, now) : s.follower->poll(now);
      s.mailbox->set_pmt_pid(s.follower->pmt_pid());
    }
    apply_service_filters(tuner.driver, *tuner.pids, s.filters, tuner.callbacks.transport, update);
    log_service_notes(update);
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
    {
      platform::MutexGuard hold(s.lock);
      if (!s.running) continue;
      generation = s.generation;
      const int64_t now = platform::monotonic_ms();
      update = got ? s.follower->take_packet(packet, now) : s.follower->poll(now);
      s.mailbox->set_pmt_pid(s.follower->pmt_pid());
    }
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
                              update);
        current = true;
      });
    }
    if (current) log_service_notes(update);
  }
}

void start_follower_thread(ServiceSession& s, int32_t number) {
  if (s.thread_started || !s.with_tuner) return;
  s.thread_started = platform::start_detached_thread([&s] { follow(s); });
  if (!s.thread_started) {
    log_warning(
        "service %d: cannot start the thread that follows its tables; changes of the PAT "
        "and the PMT are not followed.",
        number);
  }
}

}  // namespace

void log_service_notes(const ServiceUpdate& update) {
  for (const ServiceNote& note : update.notes) {
    switch (note.kind) {
      case ServiceNoteKind::service_missing:
      case ServiceNoteKind::section_rejected:
      case ServiceNoteKind::no_pat:
      case ServiceNoteKind::no_pmt:
        log_warning("%s", service_note_text(note).c_str());
        break;
      default:
        log_print("%s", service_note_text(note).c_str());
        break;
    }
  }
}

std::optional<int32_t> read_service_number(std::string_view text) {
  if (!is_whole_number(text)) return std::nullopt;
  const int32_t number = parse_number(text);
  if (number < 1 || number > kLastServiceNumber) return std::nullopt;
  return number;
}

ServiceSession* program_service_session() {
  static ServiceSession* instance = []() -> ServiceSession* {
    static NeverDestroyed<ServiceSession> storage;
    ServiceSession& s = storage.get();
    s.mailbox = psi_mailbox();
    s.client_buffer = &in_buffer();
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
  if (tuner_stop_requested(tuner)) return kTunerFailure;
  set_client_pat(*s, *number, keep_pat);
  s->mailbox->open(PsiReader::start);
  {
    platform::MutexGuard hold(s->lock);
    if (!s->follower) s->follower.emplace(*number);
    s->follower->restart(platform::monotonic_ms());
    ++s->generation;
    s->running = false;
  }
  add_service_filter(tuner.driver, *tuner.pids, s->filters, tuner.callbacks.transport, kPatPid);
  // The closing that follows a stop removes what was installed.
  if (!wait_for_tables(tuner, *s)) return kTunerFailure;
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
  if (tuner.driver.loaded()) remove_service_filters(tuner.driver, s->filters);
  s->filters.installed.reset();
}

}  // namespace tesmira
