#include "tuner/service_follower.h"

#include <algorithm>
#include <cstdio>

namespace tesmira {

namespace {

// The first PID a programme's stream may use; below are the tables of the
// transport stream itself.
constexpr int32_t kFirstStreamPid = 0x0010;

std::string hex_byte(int32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(value & 0xFF));
  return text;
}

// "type 0x1b H.264 video", or "PCR" for a PCR-only PID.
std::string stream_text(const ServiceStream& s) {
  if (s.stream_type == kPcrOnly) return "PCR";
  std::string text = "type " + hex_byte(s.stream_type);
  if (const char* name = stream_type_name(s.stream_type)) text += std::string(" ") + name;
  if (s.pcr) text += ", PCR";
  return text;
}

std::string wait_text(int64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

bool usable_stream_pid(int32_t pid) { return pid >= kFirstStreamPid && pid < kNullPid; }

// " (and 3 more changes of the PAT since the last one, not followed)".
std::string held_back_text(int32_t count, const char* table, const char* what) {
  if (count <= 0) return "";
  return " (and " + std::to_string(count) + " more change" + (count == 1 ? "" : "s") + " of the " +
         table + " since the last one, " + what + ")";
}
std::string pat_held_back(const ServiceNote& note) {
  return held_back_text(note.suppressed, "PAT", "not followed");
}

}  // namespace

std::string service_note_text(const ServiceNote& note) {
  std::string text = "service " + std::to_string(note.service) + ": ";
  switch (note.kind) {
    case ServiceNoteKind::pmt_found:
      return text + "PMT on pid " + std::to_string(note.pid) + pat_held_back(note);
    case ServiceNoteKind::pmt_moved:
      return text + "PMT moved from pid " + std::to_string(note.old_pid) + " to pid " +
             std::to_string(note.pid) + pat_held_back(note);
    case ServiceNoteKind::streams: {
      text += "PMT version " + std::to_string(note.version) + ":";
      if (note.streams.empty()) text += " no streams";
      const char* separator = " ";
      for (const ServiceStream& s : note.streams) {
        text += separator;
        text += "pid " + std::to_string(s.pid) + " (" + stream_text(s) + ")";
        separator = ", ";
      }
      return text + held_back_text(note.suppressed, "PMT", "not applied");
    }
    case ServiceNoteKind::stream_added:
      if (note.streams.size() > 1) {
        text += "pids";
        const char* separator = " ";
        for (const ServiceStream& s : note.streams) {
          text += separator + std::to_string(s.pid) + " (" + stream_text(s) + ")";
          separator = ", ";
        }
        return text + " added";
      }
      return text + "pid " + std::to_string(note.pid) + " added (" +
             stream_text({.pid = note.pid, .stream_type = note.stream_type}) + ")";
    case ServiceNoteKind::stream_removed:
      if (note.streams.size() > 1) {
        text += "pids";
        const char* separator = " ";
        for (const ServiceStream& s : note.streams) {
          text += separator + std::to_string(s.pid);
          separator = ", ";
        }
        return text + " removed";
      }
      return text + "pid " + std::to_string(note.pid) + " removed";
    case ServiceNoteKind::service_missing: {
      text += "not in the PAT of transport stream " + std::to_string(note.pat.transport_stream_id);
      if (note.pat.service_count == 0) return text + " (no services)";
      text += " (services:";
      const int32_t listed = std::min(note.pat.service_count, kListedServices);
      for (int32_t i = 0; i < listed; ++i) {
        text +=
            (i == 0 ? " " : ", ") + std::to_string(note.pat.services[static_cast<std::size_t>(i)]);
      }
      if (note.pat.service_count > listed) {
        text += " and " + std::to_string(note.pat.service_count - listed) + " more";
      }
      return text + ")" + pat_held_back(note);
    }
    case ServiceNoteKind::pmt_pid_unusable:
      return text + "the PAT of transport stream " + std::to_string(note.pat.transport_stream_id) +
             " gives it PMT pid " + std::to_string(note.pid) +
             ", which cannot carry a PMT; its PIDs are not followed" + pat_held_back(note);
    case ServiceNoteKind::section_rejected:
      text += note.pid == kPatPid ? std::string("PAT section")
                                  : "PMT section on pid " + std::to_string(note.pid);
      text += std::string(" rejected: ") + section_fault_text(note.fault);
      if (note.suppressed > 0) {
        text += " (and " + std::to_string(note.suppressed) + " more since the last report)";
      }
      return text;
    case ServiceNoteKind::no_pat:
      return text + "no PAT within " + wait_text(note.waited_ms);
    case ServiceNoteKind::no_pmt:
      return text + "no PMT on pid " + std::to_string(note.pid) + " within " +
             wait_text(note.waited_ms);
    case ServiceNoteKind::unsettled: {
      text += "tables not settled within " + wait_text(note.waited_ms) + " (the PMT moved " +
              std::to_string(note.moves) + (note.moves == 1 ? " time" : " times") +
              "); going on with ";
      if (note.pid == kNoPid) {
        text += "no PMT pid";
      } else {
        text += "PMT pid " + std::to_string(note.pid);
      }
      const std::size_t n = note.streams.size();
      text += n == 0 ? std::string(" and no streams known yet")
                     : " and " + std::to_string(n) + (n == 1 ? " stream" : " streams") + " known";
      return text + ", still following";
    }
  }
  return text;
}

ServiceFollower::ServiceFollower(int32_t service, int64_t wait_ms, int64_t gap_ms,
                                 int64_t opening_ms)
    : wait_ms_(wait_ms),
      gap_ms_(gap_ms),
      opening_ms_(opening_ms),
      collector_(service),
      service_(service) {}

void ServiceFollower::restart(int64_t now_ms) {
  stage_ = ServiceStage::waiting_for_pat;
  deadline_ = now_ms + wait_ms_;
  opening_end_ = now_ms + opening_ms_;
  opening_ = true;
  latest_pat_ = {};
  acted_ = {};
  have_acted_ = false;
  pat_held_ = false;
  pat_held_back_ = 0;
  moves_ = 0;
  pmt_held_ = false;
  pmt_held_back_ = 0;
  pmt_pid_ = kNoPid;
  have_pmt_ = false;
  streams_.clear();
  have_streams_ = false;
  wanted_.reset();
  changed_ = false;
  pat_rejections_ = {};
  pmt_rejections_ = {};
  pat_assembler_.reset();
  pmt_assembler_.reset();
  collector_.reset();
  notes_.clear();
}

bool ServiceFollower::opening_waits(int64_t now_ms) const {
  return opening_ &&
         (stage_ == ServiceStage::waiting_for_pat || stage_ == ServiceStage::waiting_for_pmt) &&
         deadline_ != kNoDeadline && now_ms < opening_end_;
}

int64_t ServiceFollower::deadline_ms() const {
  int64_t next = deadline_;
  if (opening_) next = std::min(next, opening_end_);
  if (pat_held_) next = std::min(next, pat_acted_ms_ + gap_ms_);
  if (pmt_held_) next = std::min(next, pmt_applied_ms_ + gap_ms_);
  return next;
}

bool ServiceFollower::wants(int32_t pid) const {
  return pid >= 0 && pid < kPidCount && wanted_[static_cast<std::size_t>(pid)];
}

std::vector<int32_t> ServiceFollower::wanted_pids() const {
  std::vector<int32_t> pids;
  for (int32_t pid = 0; pid < kPidCount; ++pid) {
    if (wanted_[static_cast<std::size_t>(pid)]) pids.push_back(pid);
  }
  return pids;
}

ServiceNote ServiceFollower::make_note(ServiceNoteKind kind) const {
  ServiceNote note;
  note.kind = kind;
  note.service = service_;
  return note;
}

ServiceUpdate ServiceFollower::take_packet(const uint8_t* packet, int64_t now_ms) {
  const int32_t pid = packet_pid(packet);
  if (pid == kPatPid) {
    pat_assembler_.push(packet);
    std::span<const uint8_t> section;
    while (pat_assembler_.next(section)) take_pat_section(section, now_ms);
  } else if (pid == pmt_pid_) {
    pmt_assembler_.push(packet);
    std::span<const uint8_t> section;
    // A PAT cannot change pmt_pid_ in between: it comes on another PID.
    while (pmt_assembler_.next(section)) take_pmt_section(section, now_ms);
  }
  return finish(now_ms);
}

ServiceUpdate ServiceFollower::take_section(int32_t pid, std::span<const uint8_t> section,
                                            int64_t now_ms) {
  if (pid == kPatPid) {
    take_pat_section(section, now_ms);
  } else if (pid == pmt_pid_) {
    take_pmt_section(section, now_ms);
  }
  return finish(now_ms);
}

ServiceUpdate ServiceFollower::poll(int64_t now_ms) { return finish(now_ms); }

void ServiceFollower::take_pat_section(std::span<const uint8_t> section, int64_t now_ms) {
  const SectionFault fault = parse_pat(section, pat_);
  if (fault != SectionFault::none) {
    reject(kPatPid, fault, now_ms);
    return;
  }
  if (collector_.take(pat_) == PatCollector::Step::complete) {
    latest_pat_ = collector_.summary();
    act_on_pat(now_ms);
  }
}

void ServiceFollower::take_pmt_section(std::span<const uint8_t> section, int64_t now_ms) {
  // Other tables may share the PID; only a PMT's faults are worth a word.
  if (section.empty() || section[0] != kPmtTableId) return;
  const SectionFault fault = parse_pmt(section, pmt_);
  if (fault != SectionFault::none) {
    reject(pmt_pid_, fault, now_ms);
    return;
  }
  // The PID may carry the maps of other programmes too.
  if (!pmt_.header.current || pmt_.header.extension != service_) return;
  const auto same = [&](uint8_t version, uint32_t crc) {
    return pmt_.header.version == version && pmt_.header.crc == crc;
  };
  if (have_pmt_ && same(pmt_version_, pmt_crc_)) {
    // Back to the map applied: the one held back is never applied.
    if (pmt_held_) ++pmt_held_back_;
    pmt_held_ = false;
    return;
  }
  if (pmt_held_ && same(held_pmt_.header.version, held_pmt_.header.crc)) return;
  if (!have_pmt_ || now_ms - pmt_applied_ms_ >= gap_ms_) {
    apply_pmt(pmt_, now_ms);
    return;
  }
  if (pmt_held_) ++pmt_held_back_;
  held_pmt_ = pmt_;
  pmt_held_ = true;
}

void ServiceFollower::reject(int32_t pid, SectionFault fault, int64_t now_ms) {
  Rejections& r = pid == kPatPid ? pat_rejections_ : pmt_rejections_;
  if (r.reported && now_ms - r.last_ms < wait_ms_) {
    ++r.suppressed;
    return;
  }
  ServiceNote note = make_note(ServiceNoteKind::section_rejected);
  note.pid = pid;
  note.fault = fault;
  note.suppressed = r.suppressed;
  notes_.push_back(std::move(note));
  r = {.last_ms = now_ms, .reported = true, .suppressed = 0};
}

void ServiceFollower::act_on_pat(int64_t now_ms) {
  const PatTarget target{.pmt_pid = latest_pat_.pmt_pid, .listed_pid = latest_pat_.listed_pid};
  if (have_acted_ && target == acted_) {
    pat_held_ = false;
    return;
  }
  if (have_acted_ && now_ms - pat_acted_ms_ < gap_ms_) {
    pat_held_ = true;
    ++pat_held_back_;
    return;
  }
  const int32_t held_back = pat_held_back_;
  pat_held_ = false;
  pat_held_back_ = 0;
  have_acted_ = true;
  acted_ = target;
  pat_acted_ms_ = now_ms;
  // A PMT held back belongs to the PID acted on until now.
  pmt_held_ = false;
  pmt_held_back_ = 0;
  if (target.pmt_pid == kNoPid) {
    ServiceNote note = make_note(target.listed_pid == kNoPid ? ServiceNoteKind::service_missing
                                                             : ServiceNoteKind::pmt_pid_unusable);
    note.pid = target.listed_pid;
    note.pat = latest_pat_;
    note.suppressed = held_back;
    notes_.push_back(std::move(note));
    stage_ = ServiceStage::not_in_pat;
    deadline_ = kNoDeadline;
    pmt_pid_ = kNoPid;
    have_pmt_ = false;
    streams_.clear();
    have_streams_ = false;
    update_wanted();
    return;
  }
  ServiceNote note =
      make_note(pmt_pid_ == kNoPid ? ServiceNoteKind::pmt_found : ServiceNoteKind::pmt_moved);
  note.pid = target.pmt_pid;
  note.old_pid = pmt_pid_;
  note.suppressed = held_back;
  notes_.push_back(std::move(note));
  if (pmt_pid_ != kNoPid) ++moves_;
  // The streams stay until the PMT at its new place says otherwise.
  pmt_pid_ = target.pmt_pid;
  have_pmt_ = false;
  pmt_assembler_.reset();
  pmt_rejections_ = {};
  stage_ = ServiceStage::waiting_for_pmt;
  deadline_ = now_ms + wait_ms_;
  update_wanted();
}

void ServiceFollower::take_held_back(int64_t now_ms) {
  if (pat_held_ && now_ms - pat_acted_ms_ >= gap_ms_) {
    // The latest is acted on; the count is of those that never were.
    if (pat_held_back_ > 0) --pat_held_back_;
    act_on_pat(now_ms);
  }
  if (pmt_held_ && now_ms - pmt_applied_ms_ >= gap_ms_) apply_pmt(held_pmt_, now_ms);
}

void ServiceFollower::apply_pmt(const PmtSection& pmt, int64_t now_ms) {
  std::vector<ServiceStream> streams;
  for (int32_t i = 0; i < pmt.stream_count; ++i) {
    const PmtStream& es = pmt.streams[static_cast<std::size_t>(i)];
    const bool listed = std::any_of(streams.begin(), streams.end(),
                                    [&](const ServiceStream& s) { return s.pid == es.pid; });
    if (usable_stream_pid(es.pid) && !listed) {
      streams.push_back({.pid = es.pid, .stream_type = es.stream_type});
    }
  }
  // The null PID as PCR_PID: the programme has no PCR.
  if (usable_stream_pid(pmt.pcr_pid)) {
    auto on = std::find_if(streams.begin(), streams.end(),
                           [&](const ServiceStream& s) { return s.pid == pmt.pcr_pid; });
    if (on != streams.end()) {
      on->pcr = true;
    } else {
      streams.push_back({.pid = pmt.pcr_pid, .stream_type = kPcrOnly, .pcr = true});
    }
  }
  std::sort(streams.begin(), streams.end(),
            [](const ServiceStream& a, const ServiceStream& b) { return a.pid < b.pid; });

  const int32_t held_back = pmt_held_back_;
  pmt_held_ = false;
  pmt_held_back_ = 0;
  pmt_applied_ms_ = now_ms;
  // Another map on the same PID that the service reads the same: nothing to say.
  const bool news =
      !have_pmt_ || pmt.header.version != pmt_version_ || !have_streams_ || streams != streams_;
  if (news) {
    ServiceNote line = make_note(ServiceNoteKind::streams);
    line.version = pmt.header.version;
    line.streams = streams;
    line.suppressed = held_back;
    notes_.push_back(std::move(line));
  }
  if (have_streams_) {
    const auto has = [](const std::vector<ServiceStream>& list, int32_t pid) {
      return std::any_of(list.begin(), list.end(),
                         [&](const ServiceStream& s) { return s.pid == pid; });
    };
    // One line for what a map removes and one for what it adds.
    ServiceNote removed = make_note(ServiceNoteKind::stream_removed);
    for (const ServiceStream& old : streams_) {
      if (!has(streams, old.pid)) removed.streams.push_back(old);
    }
    ServiceNote added = make_note(ServiceNoteKind::stream_added);
    for (const ServiceStream& s : streams) {
      if (!has(streams_, s.pid)) added.streams.push_back(s);
    }
    for (ServiceNote* note : {&removed, &added}) {
      if (note->streams.empty()) continue;
      note->pid = note->streams.front().pid;
      note->stream_type = note->streams.front().stream_type;
      notes_.push_back(std::move(*note));
    }
  }
  streams_ = std::move(streams);
  have_streams_ = true;
  have_pmt_ = true;
  pmt_version_ = pmt.header.version;
  pmt_crc_ = pmt.header.crc;
  stage_ = ServiceStage::following;
  deadline_ = kNoDeadline;
  update_wanted();
}

void ServiceFollower::update_wanted() {
  PidSet next;
  if (pmt_pid_ != kNoPid) next.set(static_cast<std::size_t>(pmt_pid_));
  for (const ServiceStream& s : streams_) next.set(static_cast<std::size_t>(s.pid));
  if (next == wanted_) return;
  if (!changed_) {
    before_ = wanted_;
    changed_ = true;
  }
  wanted_ = next;
}

void ServiceFollower::check_deadline(int64_t now_ms) {
  if (deadline_ == kNoDeadline || now_ms < deadline_) return;
  deadline_ = kNoDeadline;
  if (stage_ == ServiceStage::waiting_for_pat) {
    ServiceNote note = make_note(ServiceNoteKind::no_pat);
    note.waited_ms = wait_ms_;
    notes_.push_back(std::move(note));
  } else if (stage_ == ServiceStage::waiting_for_pmt) {
    ServiceNote note = make_note(ServiceNoteKind::no_pmt);
    note.pid = pmt_pid_;
    note.waited_ms = wait_ms_;
    notes_.push_back(std::move(note));
  }
}

ServiceUpdate ServiceFollower::finish(int64_t now_ms) {
  take_held_back(now_ms);
  check_deadline(now_ms);
  if (opening_) {
    const bool waiting =
        (stage_ == ServiceStage::waiting_for_pat || stage_ == ServiceStage::waiting_for_pmt) &&
        deadline_ != kNoDeadline;
    if (!waiting) {
      opening_ = false;
    } else if (now_ms >= opening_end_) {
      opening_ = false;
      ServiceNote note = make_note(ServiceNoteKind::unsettled);
      note.waited_ms = opening_ms_;
      note.pid = pmt_pid_;
      note.streams = streams_;
      note.moves = moves_;
      notes_.push_back(std::move(note));
    }
  }
  ServiceUpdate update;
  if (changed_) {
    for (int32_t pid = 0; pid < kPidCount; ++pid) {
      const auto p = static_cast<std::size_t>(pid);
      if (before_[p] && !wanted_[p]) update.remove.push_back(pid);
      if (!before_[p] && wanted_[p]) update.add.push_back(pid);
    }
    changed_ = false;
  }
  update.notes.swap(notes_);
  return update;
}

}  // namespace tesmira
