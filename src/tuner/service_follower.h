// Follows one service (a programme number of the PAT) through its tables:
// which PIDs it needs (its PMT, its PCR and every elementary stream), what
// changes when the PAT or the PMT changes, and what is worth a log line.
// It is fed packets or sections and answers with data; the caller installs
// and removes the filters and writes the lines, from any program thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "intake/section_assembler.h"
#include "intake/ts_check.h"
#include "psi/pat_collector.h"
#include "psi/psi_tables.h"
#include "timing.h"

namespace tesmira {

inline constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
// stream_type of a PID that the service needs only for its PCR.
inline constexpr int32_t kPcrOnly = -1;

enum class ServiceStage {
  waiting_for_pat,  // no whole PAT yet
  waiting_for_pmt,  // the PAT names the PMT's PID; its PMT has not come yet
  following,        // the PMT is read
  not_in_pat,       // the last whole PAT acted on gives the service no usable PMT PID
};

// One PID of the service other than its PMT.
struct ServiceStream {
  int32_t pid = 0;
  int32_t stream_type = kPcrOnly;  // from the PMT; kPcrOnly for a PCR-only PID
  bool pcr = false;                // the PCR is on it
  bool operator==(const ServiceStream&) const = default;
};

enum class ServiceNoteKind {
  pmt_found,         // pid: the PMT's PID; suppressed
  pmt_moved,         // old_pid -> pid; suppressed
  streams,           // a new PMT: version, streams; suppressed
  stream_added,      // streams the new PMT adds; pid, stream_type: the first
  stream_removed,    // streams it no longer has; pid: the first
  service_missing,   // pat: a whole PAT without the service; suppressed
  pmt_pid_unusable,  // pid: the PAT lists the service on a PID no PMT can use; suppressed
  section_rejected,  // pid (0 for the PAT), fault, suppressed
  no_pat,            // waited_ms without a whole PAT
  no_pmt,            // waited_ms without the PMT on pid
  unsettled,         // waited_ms: the opening's whole wait ended, pid (kNoPid: none),
                     // streams, moves
};

// Something the caller logs; which fields count depends on the kind.
struct ServiceNote {
  ServiceNoteKind kind = ServiceNoteKind::pmt_found;
  int32_t service = 0;
  int32_t pid = kNoPid;
  int32_t old_pid = kNoPid;
  int32_t version = 0;
  int32_t stream_type = kPcrOnly;
  SectionFault fault = SectionFault::none;
  // Rejections of the same table not reported since the last one; for the
  // PAT's and the PMT's changes, those held back and never acted on since the
  // last one that was.
  int32_t suppressed = 0;
  int32_t moves = 0;  // moves of the PMT acted on since the tuner start
  int64_t waited_ms = 0;
  std::vector<ServiceStream> streams;  // ascending PIDs
  PatSummary pat;
};

// The log line for a note, without time stamp: "service 2176: PMT on pid 257".
std::string service_note_text(const ServiceNote& note);

// What the caller does after one call: remove filters, then install
// filters, then log the notes in order.
struct ServiceUpdate {
  std::vector<int32_t> remove;  // ascending PIDs
  std::vector<int32_t> add;     // ascending PIDs
  std::vector<ServiceNote> notes;
  bool empty() const { return remove.empty() && add.empty() && notes.empty(); }
};

// Pure: no program-wide state, no driver calls, no log, no clock (the
// caller passes the time, in milliseconds of any steady clock). No lock of
// its own: one thread at a time, any thread. A PAT or PMT that repeats
// unchanged costs no allocation.
//
// Hostile tables are followed at a bounded rate: after the first PAT, a
// move of the PMT's PID (or the service's leaving or coming back) is acted
// on at most once every `gap_ms`, and after the first PMT on a PID a changed
// PMT is applied at most once every `gap_ms`; what comes between is held
// back, the latest is taken when the gap ends, and the note says how many
// were never acted on. A PMT that changes nothing the service needs (its
// version and streams) gives no note.
class ServiceFollower {
 public:
  // `service` is a programme number, 1 to 65535; any other is never found.
  explicit ServiceFollower(int32_t service, int64_t wait_ms = timing::kServiceTableWait_ms,
                           int64_t gap_ms = timing::kServiceChangeGap_ms,
                           int64_t opening_ms = timing::kServiceOpeningWait_ms);

  int32_t service() const { return service_; }

  // Starts over, as at each tuner start: nothing known, nothing wanted, and
  // the wait for the PAT begins at `now_ms`. The caller has removed the
  // filters it installed for the service (a closing tuner removes them all).
  void restart(int64_t now_ms);

  // One transport packet (kPacketBytes readable) of any PID; packets of PIDs
  // for which wants_packets_of() is false are skipped. Then poll().
  ServiceUpdate take_packet(const uint8_t* packet, int64_t now_ms);

  // One whole section that arrived on `pid`. Then poll().
  ServiceUpdate take_section(int32_t pid, std::span<const uint8_t> section, int64_t now_ms);

  // Reports, once, a wait that has passed its deadline (the PAT's from
  // restart, then the PMT's from the PAT that named it); the following goes
  // on, and a table that comes late is still taken. Acts on what was held
  // back once its gap has ended. Reports, once, the end of the opening's
  // whole wait while the tables had not settled.
  ServiceUpdate poll(int64_t now_ms);

  // Whether the opening that restarted the follower still waits at `now_ms`:
  // the service's PMT is not read yet, the wait for the current table has
  // not run out, and the opening's whole wait (`opening_ms` from restart)
  // has not ended. Whatever the tables do, it ends then; poll() at that time
  // gives the note that says so.
  bool opening_waits(int64_t now_ms) const;

  ServiceStage stage() const { return stage_; }
  // The PMT's PID, or kNoPid while no PAT names one.
  int32_t pmt_pid() const { return pmt_pid_; }
  // When poll() next has something to do (a wait that ends, a change held
  // back whose gap ends, the opening's whole wait), or kNoDeadline.
  int64_t deadline_ms() const;
  // Whether the service needs a filter for `pid`.
  bool wants(int32_t pid) const;
  // Every PID the service needs, ascending: its PMT, PCR and streams. Never
  // PID 0: the caller keeps the PAT's filter for as long as it follows.
  std::vector<int32_t> wanted_pids() const;
  // Whose packets it reads: PID 0 and the PMT's PID.
  bool wants_packets_of(int32_t pid) const { return pid == kPatPid || pid == pmt_pid_; }

 private:
  using PidSet = std::bitset<kPidCount>;

  // What a whole PAT says of the service, as far as it is acted on.
  struct PatTarget {
    int32_t pmt_pid = kNoPid;     // usable PMT PID
    int32_t listed_pid = kNoPid;  // the entry's PID, usable or not
    bool operator==(const PatTarget&) const = default;
  };

  void take_pat_section(std::span<const uint8_t> section, int64_t now_ms);
  void take_pmt_section(std::span<const uint8_t> section, int64_t now_ms);
  void act_on_pat(int64_t now_ms);
  void apply_pmt(const PmtSection& pmt, int64_t now_ms);
  void take_held_back(int64_t now_ms);
  void reject(int32_t pid, SectionFault fault, int64_t now_ms);
  void update_wanted();
  void check_deadline(int64_t now_ms);
  ServiceUpdate finish(int64_t now_ms);
  ServiceNote make_note(ServiceNoteKind kind) const;

  // What is reported of one table's rejected sections.
  struct Rejections {
    int64_t last_ms = 0;
    bool reported = false;
    int32_t suppressed = 0;
  };

  int64_t wait_ms_;
  int64_t gap_ms_;
  int64_t opening_ms_;
  int64_t deadline_ = kNoDeadline;  // of the wait for the current table
  int64_t opening_end_ = kNoDeadline;
  bool opening_ = false;  // the opening's wait is not over
  // The PAT: what the latest whole one says, what was last acted on and when.
  PatSummary latest_pat_;
  PatTarget acted_;
  bool have_acted_ = false;
  bool pat_held_ = false;  // latest_pat_ differs from acted_, and waits for its gap
  int64_t pat_acted_ms_ = 0;
  int32_t pat_held_back_ = 0;  // changes not acted on since the last acted on
  int32_t moves_ = 0;          // since restart
  // The PMT: the latest one held back, and when one was last applied.
  PmtSection held_pmt_;
  bool pmt_held_ = false;
  int64_t pmt_applied_ms_ = 0;
  int32_t pmt_held_back_ = 0;  // maps not applied since the last applied
  Rejections pat_rejections_;
  Rejections pmt_rejections_;
  // The streams of the last PMT applied; kept while a moved PMT is awaited.
  std::vector<ServiceStream> streams_;
  std::vector<ServiceNote> notes_;
  PidSet wanted_;
  PidSet before_;  // wanted_ at the start of the call, once it changed
  PatCollector collector_;
  SectionAssembler pat_assembler_{kPsiMaxSectionLength};
  // Other tables may share the PMT's PID, with longer sections.
  SectionAssembler pmt_assembler_{kPrivateMaxSectionLength};
  int32_t service_;
  ServiceStage stage_ = ServiceStage::waiting_for_pat;
  int32_t pmt_pid_ = kNoPid;
  uint32_t pmt_crc_ = 0;  // of the PMT last applied from pmt_pid_
  PmtSection pmt_;        // scratch for parsing
  PatSection pat_;
  bool have_pmt_ = false;  // a PMT was applied from pmt_pid_
  uint8_t pmt_version_ = 0;
  bool have_streams_ = false;
  bool changed_ = false;
};

}  // namespace tesmira
