#include "sim/src/event_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "sim/src/psi.h"

namespace ksim {

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes of an EIT before its event loop, of an event before its descriptors.
constexpr int kEitFixed = 14;
constexpr int kEventFixed = 12;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMjdOfUnixEpoch = 40587;  // 1970-01-01
constexpr int64_t kSegmentSeconds = 3 * kSecondsPerHour;
constexpr int64_t kScheduleTableSeconds = 4 * kSecondsPerDay;
constexpr int kSectionsPerSegment = 8;
constexpr uint8_t kShortEventTag = 0x4D;
constexpr uint8_t kExtendedEventTag = 0x4E;
constexpr uint8_t kContentTag = 0x54;
constexpr uint8_t kParentalRatingTag = 0x55;
constexpr uint8_t kRunning = 4;     // running_status
constexpr uint8_t kNotRunning = 1;  // running_status

uint8_t bcd(int64_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// DVB text: without a selector byte the default table (ISO/IEC 6937, a
// diacritic as a non-spacing byte before its letter: C1 grave, C2 acute, C8
// diaeresis, CB cedilla), 0x03 ISO/IEC 8859-7.
struct Event {
  int event_id;
  int64_t start_s;  // from the hour of the lock
  int64_t duration_s;
  std::string_view language;  // ISO 639-2, three letters
  Bytes title;
  Bytes text;
  uint8_t content;           // content_nibble_level_1 and _2
  std::string_view country;  // of the parental rating; "" none
  uint8_t rating;            // minimum age - 3
  bool extended;             // the two extended event descriptors
};

constexpr int64_t kH = kSecondsPerHour;
constexpr int64_t kMin = 60;

// Per programme position: its present and its following event.
const std::array<std::array<Event, 2>, 3>& present_following() {
  static const std::array<std::array<Event, 2>, 3> table{{
      {{
          // "Ειδήσεις", "Τα νέα"
          {0x0101,
           0,
           2 * kH,
           "ell",
           {0x03, 0xC5, 0xE9, 0xE4, 0xDE, 0xF3, 0xE5, 0xE9, 0xF2},
           {0x03, 0xD4, 0xE1, ' ', 0xED, 0xDD, 0xE1},
           0x20,
           "GRC",
           0x05,
           true},
          // "Météo", "Le temps de demain"
          {0x0102,
           2 * kH,
           30 * kMin,
           "fra",
           {'M', 0xC2, 'e', 't', 0xC2, 'e', 'o'},
           {'L', 'e', ' ', 't', 'e', 'm', 'p', 's', ' ', 'd', 'e', ' ', 'd', 'e', 'm', 'a', 'i',
            'n'},
           0x21,
           "",
           0,
           false},
      }},
      {{
          // "Ça tourne", "Courts & \"longs\" <métrages>"
          {0x0201,
           0,
           3 * kH,
           "fra",
           {0xCB, 'C', 'a', ' ', 't', 'o', 'u', 'r', 'n', 'e'},
           {'C', 'o', 'u', 'r', 't', 's',  ' ', '&', ' ', '"', 'l', 'o', 'n', 'g',
            's', '"', ' ', '<', 'm', 0xC2, 'e', 't', 'r', 'a', 'g', 'e', 's', '>'},
           0x76,
           "",
           0,
           false},
          // "Μουσική", "Λαϊκά"
          {0x0202,
           3 * kH,
           kH + 15 * kMin + 30,
           "ell",
           {0x03, 0xCC, 0xEF, 0xF5, 0xF3, 0xE9, 0xEA, 0xDE},
           {0x03, 0xCB, 0xE1, 0xFA, 0xEA, 0xDC},
           0x60,
           "",
           0,
           false},
      }},
      {{
          // "Jazz & Café", "En direct"
          {0x0301,
           0,
           2 * kH + 45 * kMin,
           "fra",
           {'J', 'a', 'z', 'z', ' ', '&', ' ', 'C', 'a', 'f', 0xC2, 'e'},
           {'E', 'n', ' ', 'd', 'i', 'r', 'e', 'c', 't'},
           0x64,
           "",
           0,
           false},
          // "Νύχτα", "Κλασική"
          {0x0302,
           2 * kH + 45 * kMin,
           3 * kH + 15 * kMin,
           "ell",
           {0x03, 0xCD, 0xFD, 0xF7, 0xF4, 0xE1},
           {0x03, 0xCA, 0xEB, 0xE1, 0xF3, 0xE9, 0xEA, 0xDE},
           0x62,
           "",
           0,
           false},
      }},
  }};
  return table;
}

// The first programme's schedule beyond its present and following events.
const std::array<Event, 2>& later_events() {
  static const std::array<Event, 2> table{{
      // "Noël à l'Opéra", "Une comédie"
      {0x0103,
       2 * kH + 30 * kMin,
       kH + 30 * kMin,
       "fra",
       {'N', 'o', 0xC8, 'e', 'l', ' ', 0xC1, 'a', ' ', 'l', '\'', 'O', 'p', 0xC2, 'e', 'r', 'a'},
       {'U', 'n', 'e', ' ', 'c', 'o', 'm', 0xC2, 'e', 'd', 'i', 'e'},
       0x14,
       "FRA",
       0x09,
       false},
      // "Τέλος", four days on: the second schedule table
      {0x0104, 96 * kH, kH, "ell", {0x03, 0xD4, 0xDD, 0xEB, 0xEF, 0xF2}, {}, 0x23, "", 0, false},
  }};
  return table;
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// The long text of the first event in two extended event descriptors (0 and
// 1 of 1): one item ("Avec", "Zoé") and "Le journal, ", then "puis la météo.".
void append_extended(Bytes& out) {
  const Bytes item_description{'A', 'v', 'e', 'c'};
  const Bytes item{'Z', 'o', 0xC2, 'e'};
  const Bytes first{'L', 'e', ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l', ',', ' '};
  const Bytes second{'p', 'u',  'i', 's', ' ',  'l', 'a', ' ',
                     'm', 0xC2, 'e', 't', 0xC2, 'e', 'o', '.'};
  const auto descriptor = [&](uint8_t number, const Bytes& items, const Bytes& text) {
    out.push_back(kExtendedEventTag);
    out.push_back(static_cast<uint8_t>(6 + items.size() + text.size()));
    out.push_back(static_cast<uint8_t>((number << 4) | 1));  // last_descriptor_number 1
    append(out, "fra");
    out.push_back(static_cast<uint8_t>(items.size()));
    append(out, items);
    out.push_back(static_cast<uint8_t>(text.size()));
    append(out, text);
  };
  Bytes items{static_cast<uint8_t>(item_description.size())};
  append(items, item_description);
  items.push_back(static_cast<uint8_t>(item.size()));
  append(items, item);
  descriptor(0, items, first);
  descriptor(1, {}, second);
}

Bytes descriptors(const Event& e) {
  // Reserved first: GCC 12 at -O3 otherwise takes the vector for one of two
  // bytes for good and reports the inserts below out of bounds.
  Bytes out;
  out.reserve(kPacketSize);
  out.push_back(kShortEventTag);
  out.push_back(static_cast<uint8_t>(5 + e.title.size() + e.text.size()));
  append(out, e.language);
  out.push_back(static_cast<uint8_t>(e.title.size()));
  append(out, e.title);
  out.push_back(static_cast<uint8_t>(e.text.size()));
  append(out, e.text);
  if (e.extended) append_extended(out);
  out.insert(out.end(), {kContentTag, 2, e.content, 0x00});
  if (!e.country.empty()) {
    out.insert(out.end(), {kParentalRatingTag, 4});
    append(out, e.country);
    out.push_back(e.rating);
  }
  return out;
}

struct Numbers {
  uint8_t table_id;
  int section;
  int segment_last;
  int last_section;
  uint8_t last_table_id;
};

// One section of `service` with `event` (or none) in a packet.
std::array<uint8_t, kPacketSize> section(int transport_stream_id, int original_network_id,
                                         int service, const Numbers& n, const Event* event,
                                         int64_t hour, int64_t now) {
  std::array<uint8_t, kPacketSize> buffer{};
  uint8_t* s = buffer.data();
  s[0] = n.table_id;
  put16(s + 3, service);
  s[5] = 0xC1;  // version 0, current
  s[6] = static_cast<uint8_t>(n.section);
  s[7] = static_cast<uint8_t>(n.last_section);
  put16(s + 8, transport_stream_id);
  put16(s + 10, original_network_id);
  s[12] = static_cast<uint8_t>(n.segment_last);
  s[13] = n.last_table_id;
  size_t at = kEitFixed;
  if (event != nullptr) {
    const int64_t start = hour + event->start_s;
    const bool running = start <= now && now < start + event->duration_s;
    const Bytes d = descriptors(*event);
    put16(s + at, event->event_id);
    const auto time = mjd_utc(start);
    std::memcpy(s + at + 2, time.data(), time.size());
    const auto duration = bcd_duration(event->duration_s);
    std::memcpy(s + at + 7, duration.data(), duration.size());
    // running_status, free_CA_mode 0, descriptors_loop_length
    put16(s + at + 10, ((running ? kRunning : kNotRunning) << 13) | static_cast<int>(d.size()));
    std::memcpy(s + at + kEventFixed, d.data(), d.size());
    at += kEventFixed + d.size();
  }
  const size_t size = finish_section(s, at, kDvbSectionFlags);
  std::array<uint8_t, kPacketSize> packet{};
  section_packet(kEitPid, s, size, packet.data());
  return packet;
}

}  // namespace

std::array<uint8_t, 5> mjd_utc(int64_t unix_seconds) {
  int64_t days = unix_seconds / kSecondsPerDay;
  int64_t rest = unix_seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const int64_t mjd = days + kMjdOfUnixEpoch;
  return {static_cast<uint8_t>(mjd >> 8), static_cast<uint8_t>(mjd & 0xFF),
          bcd(rest / kSecondsPerHour), bcd(rest / 60 % 60), bcd(rest % 60)};
}

std::array<uint8_t, 3> bcd_duration(int64_t seconds) {
  return {bcd(seconds / kSecondsPerHour), bcd(seconds / 60 % 60), bcd(seconds % 60)};
}

std::vector<std::array<uint8_t, kPacketSize>> eit_packets(int transport_stream_id,
                                                          int original_network_id,
                                                          int first_service, int programs,
                                                          int64_t now_unix) {
  const int64_t hour =
      now_unix - ((now_unix % kSecondsPerHour) + kSecondsPerHour) % kSecondsPerHour;
  std::vector<std::array<uint8_t, kPacketSize>> out;
  for (int i = 0; i < programs; ++i) {
    const auto& pf = present_following()[static_cast<size_t>(i)];
    for (int k = 0; k < 2; ++k) {
      const Numbers n{kEitPresentFollowing, k, 1, 1, kEitPresentFollowing};
      out.push_back(section(transport_stream_id, original_network_id, first_service + i, n,
                            &pf[static_cast<size_t>(k)], hour, now_unix));
    }
  }

  // The schedule: table 0x50 + (days from today's midnight) / 4, segment (the
  // three hours of those four days) * 8 + the event's place in its segment.
  const int64_t midnight = hour - ((hour % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  struct Placed {
    const Event* event;
    uint8_t table_id;
    int segment;
    int section;
  };
  std::vector<Placed> placed;
  for (const Event* e : {&present_following()[0][0], &present_following()[0][1], &later_events()[0],
                         &later_events()[1]}) {
    const int64_t from_midnight = hour + e->start_s - midnight;
    const auto table =
        static_cast<uint8_t>(kEitScheduleFirst + from_midnight / kScheduleTableSeconds);
    const auto segment = static_cast<int>(from_midnight % kScheduleTableSeconds / kSegmentSeconds);
    int index = 0;
    for (const Placed& p : placed) {
      if (p.table_id == table && p.segment == segment) ++index;
    }
    placed.push_back({e, table, segment, segment * kSectionsPerSegment + index});
  }
  uint8_t last_table = kEitScheduleFirst;
  for (const Placed& p : placed) last_table = std::max(last_table, p.table_id);
  for (const Placed& p : placed) {
    int segment_last = p.section;
    int last_section = p.section;
    for (const Placed& q : placed) {
      if (q.table_id != p.table_id) continue;
      last_section = std::max(last_section, q.section);
      if (q.segment == p.segment) segment_last = std::max(segment_last, q.section);
    }
    const Numbers n{p.table_id, p.section, segment_last, last_section, last_table};
    out.push_back(section(transport_stream_id, original_network_id, first_service, n, p.event, hour,
                          now_unix));
  }
  return out;
}

int eit_packet_count(int programs) {
  return 2 * programs + 2 + static_cast<int>(later_events().size());
}

}  // namespace ksim
