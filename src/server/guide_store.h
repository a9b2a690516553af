// The programme guide held in memory: the events of the EIT sections of the
// actual transport stream, kept per section as each one comes (a schedule is
// sent over minutes and some of its sections may never come; what has come
// is shown). A section that comes again unchanged is only noted; a changed
// one replaces its events; a new version of a sub-table (a service's table
// of one id) drops the events of its other sections, which are sent again
// under the new one. Bounded: events up to kGuideAheadS ahead, at most
// kGuideBudgetBytes, the section received longest ago dropped first (the
// present/following tables come every few seconds, the far days of a
// schedule least often, so those go first); events that have ended are
// dropped at every call that is given the time.
// It makes the channels and programmes of the XMLTV document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "psi/eit.h"
#include "psi/section.h"
#include "server/guide_xmltv.h"

namespace tesmira {

// How far ahead of the time given the guide holds events, in seconds.
inline constexpr int64_t kGuideAheadS = 7 * kSecondsPerDay;
// The most the guide's events take, in bytes (their texts and their records).
inline constexpr std::size_t kGuideBudgetBytes = std::size_t{4} * 1024 * 1024;
// How long after its start an event without a known duration is held, in
// seconds.
inline constexpr int64_t kGuideOpenEventS = int64_t{6} * 3600;

// A service of the guide: the DVB triplet.
struct GuideServiceKey {
  uint16_t original_network_id = 0;
  uint16_t transport_stream_id = 0;
  uint16_t service_id = 0;
  bool operator==(const GuideServiceKey&) const = default;
  bool operator<(const GuideServiceKey& o) const {
    return std::tie(original_network_id, transport_stream_id, service_id) <
           std::tie(o.original_network_id, o.transport_stream_id, o.service_id);
  }
};

// A service the guide lists as a channel, with its name (UTF-8).
struct GuideService {
  GuideServiceKey key;
  std::string name;
};

// How channel ids are written.
enum class GuideIdStyle : uint8_t {
  playlist,  // the service id in decimal, as the playlist's tvg-id: "1"
  dotted,    // service, transport stream, network, "dvb": "1.1.1.dvb", a
             // name that XMLTV's validator accepts
};

// The channel id of a service. Pure; any thread.
std::string guide_channel_id(const GuideServiceKey& key,
                             GuideIdStyle style = GuideIdStyle::playlist);

// Pure: the time is passed in, no program-wide state, no lock of its own;
// one thread at a time.
class GuideStore {
 public:
  struct Limits {
    int64_t ahead_s = kGuideAheadS;
    std::size_t budget_bytes = kGuideBudgetBytes;
  };

  // What one section did.
  enum class Step : uint8_t {
    rejected,  // not a sound EIT section (fault says why); counted
    ignored,   // another transport stream's table, or one yet to apply
    repeat,    // the section already held, unchanged
    taken,     // its events replace what its place held
  };
  struct Result {
    Step step = Step::ignored;
    SectionFault fault = SectionFault::none;
    int32_t events = 0;              // of the section, held after it
    int32_t broken_descriptors = 0;  // of the section, left out
  };

  struct ServiceCount {
    GuideServiceKey key;
    int32_t events = 0;
  };

  GuideStore() = default;
  explicit GuideStore(Limits limits) : limits_(limits) {}

  // One whole section from the EIT's PID, at `now_s` (Unix seconds, UTC).
  Result take(std::span<const uint8_t> section, int64_t now_s);

  // Drops the events that have ended by `now_s`.
  void expire(int64_t now_s);

  // The events held per service (distinct event ids), in key order.
  std::vector<ServiceCount> counts() const;
  // Sections rejected, descriptors left out, since construction or reset().
  int64_t rejected() const { return rejected_; }
  int64_t broken_descriptors() const { return broken_descriptors_; }
  // What the events take now, as counted against the budget.
  std::size_t bytes() const { return bytes_; }

  // The document's channels: one per service given, in that order.
  static std::vector<GuideChannel> channels(std::span<const GuideService> services,
                                            GuideIdStyle style = GuideIdStyle::playlist);
  // The programmes of those services, each event once (the present/following
  // table's copy before the schedule's), by service in the order given, then
  // by start. Expires first.
  std::vector<GuideProgramme> programmes(std::span<const GuideService> services, int64_t now_s,
                                         GuideIdStyle style = GuideIdStyle::playlist);

  // Forgets every event, as after a re-tuning; the counts stay.
  void clear();

 private:
  // Where a section's events are held: its service, table and number.
  struct SlotKey {
    GuideServiceKey service;
    uint8_t table_id = 0;
    uint8_t section_number = 0;
    bool operator==(const SlotKey&) const = default;
    bool operator<(const SlotKey& o) const {
      return std::tie(service, table_id, section_number) <
             std::tie(o.service, o.table_id, o.section_number);
    }
  };
  struct Slot {
    uint8_t version = 0;
    uint32_t crc = 0;
    uint64_t seen = 0;  // when it last came, in sections taken
    // A repeat from then on is read again: it had events beyond the
    // guide's horizon at the time.
    int64_t read_again_s = INT64_MAX;
    std::vector<EitEvent> events;
    std::size_t bytes = 0;
  };

  void drop_sub_table(const SlotKey& key, uint8_t keep_version, uint8_t last_section_number);
  void drop_tables_after(const GuideServiceKey& service, uint8_t last_table_id);
  void fill(Slot& slot, EitSection& section, int64_t now_s);
  void fit_budget(const SlotKey& keep);
  void erase(std::map<SlotKey, Slot>::iterator at);

  Limits limits_;
  std::map<SlotKey, Slot> slots_;
  std::size_t bytes_ = 0;
  uint64_t seen_ = 0;
  int64_t next_end_s_ = INT64_MAX;  // the earliest end of an event held
  int64_t rejected_ = 0;
  int64_t broken_descriptors_ = 0;
  EitSection scratch_;
};

// The bytes an event is counted for against the budget. Pure.
std::size_t guide_event_bytes(const EitEvent& event);

// When an event ends for the guide: start plus duration, or plus
// kGuideOpenEventS without one. Pure.
int64_t guide_event_end(const EitEvent& event);

}  // namespace tesmira
