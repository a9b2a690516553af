// The event information table (PID 0x12): the programme guide's events of
// one service, a section at a time. Present/following (table 0x4E for the
// actual transport stream, 0x4F for another) holds the running and the next
// event; the schedule (0x50 to 0x5F actual, 0x60 to 0x6F other) holds the
// events ahead, each table four days of three-hour segments of eight
// sections. Sections are read one by one, not gathered into whole tables: a
// schedule is sent over minutes and may never be whole, and every section
// stands on its own (its events are complete in it).
// Every text is read through decode_dvb_text (UTF-8); a descriptor that does
// not hold what its fields announce is left out and counted, its event kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "psi/guide_genre.h"
#include "psi/guide_time.h"
#include "psi/section.h"

namespace tesmira {

inline constexpr int32_t kEitPid = 0x12;
inline constexpr uint8_t kEitPresentFollowingActual = 0x4E;
inline constexpr uint8_t kEitPresentFollowingOther = 0x4F;
inline constexpr uint8_t kEitScheduleActualFirst = 0x50;
inline constexpr uint8_t kEitScheduleActualLast = 0x5F;
inline constexpr uint8_t kEitScheduleOtherFirst = 0x60;
inline constexpr uint8_t kEitScheduleOtherLast = 0x6F;

inline constexpr uint8_t kShortEventDescriptorTag = 0x4D;
inline constexpr uint8_t kExtendedEventDescriptorTag = 0x4E;
inline constexpr uint8_t kContentDescriptorTag = 0x54;
inline constexpr uint8_t kParentalRatingDescriptorTag = 0x55;

// The parental rating's minimum age is its rating plus this, for ratings
// 0x01 to 0x0F (0 is undefined, the rest the broadcaster's own).
inline constexpr int32_t kParentalAgeOffset = 3;

// Whether `table_id` is one of the EIT's (0x4E to 0x6F), and of which kind.
// Pure; any thread.
bool is_eit_table(uint8_t table_id);
bool is_eit_actual(uint8_t table_id);  // 0x4E or 0x50 to 0x5F
bool is_eit_present_following(uint8_t table_id);

// One item of an extended event descriptor: "Director", "Jane Doe".
struct EitItem {
  std::string name;   // UTF-8
  std::string value;  // UTF-8
};

struct EitRating {
  std::string country;  // ISO 3166 alpha-3 as sent, e.g. "FRA"; "" when not letters
  int32_t minimum_age = 0;
};

// One event; every text UTF-8, "" where it has none.
struct EitEvent {
  uint16_t event_id = 0;
  GuideTime start;     // Unix seconds; a fault: the start is not known
  GuideTime duration;  // seconds; a fault: the duration is not known
  // 0 undefined, 1 not running, 2 starts in a few seconds, 3 pausing,
  // 4 running, 5 off air.
  uint8_t running_status = 0;
  bool free_ca = false;
  // From the first short event descriptor.
  std::string language;  // ISO 639-2, lower case, "" when not three letters
  std::string title;
  std::string short_text;
  // From the extended event descriptors of the first one's language, in
  // descriptor_number order: their texts joined, their items in turn.
  std::string long_text;
  std::vector<EitItem> items;
  std::vector<Genre> genres;  // the content descriptors' entries that name one
  std::vector<EitRating> ratings;
};

// One section's events.
struct EitSection {
  TableHeader header;  // extension is the service_id
  uint16_t transport_stream_id = 0;
  uint16_t original_network_id = 0;
  uint8_t segment_last_section_number = 0;
  uint8_t last_table_id = 0;
  std::vector<EitEvent> events;
  // Descriptors left out: too short for what they announce, or running past
  // their loop.
  int32_t broken_descriptors = 0;
};

// Pure; any thread. Reads one whole section of an EIT table (as the
// assembler hands it out; up to kPrivateMaxSectionLength) into `out`
// (emptied first). The frame is checked as read_section_header does; a table
// id outside 0x4E to 0x6F is wrong_table, an event or a descriptor loop that
// runs past the section is loop_overrun. On a fault `out` holds nothing to
// rely on.
SectionFault parse_eit(std::span<const uint8_t> section, EitSection& out);

}  // namespace tesmira
