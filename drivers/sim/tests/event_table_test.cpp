// The event information table on the generator's stream: present/following
// for each programme, the first one's schedule in its segments, the times by
// the machine's clock and the descriptors as the README writes them.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>

#include "common/section_crc.h"
#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

using Bytes = std::vector<uint8_t>;

int from_bcd(uint8_t b) {
  EXPECT_LE(b >> 4, 9) << "BCD digit";
  EXPECT_LE(b & 0x0F, 9) << "BCD digit";
  return (b >> 4) * 10 + (b & 0x0F);
}

// A start time field as Unix seconds, by the date formulas of EN 300 468
// (Annex C) and the C library's calendar, independent of the simulator's.
int64_t start_time(const uint8_t* p) {
  const int mjd = get16(p);
  const int y1 = static_cast<int>((mjd - 15078.2) / 365.25);
  const int m1 = static_cast<int>((mjd - 14956.1 - static_cast<int>(y1 * 365.25)) / 30.6001);
  const int day = mjd - 14956 - static_cast<int>(y1 * 365.25) - static_cast<int>(m1 * 30.6001);
  const int k = m1 == 14 || m1 == 15 ? 1 : 0;
  std::tm tm{};
  tm.tm_year = y1 + k;
  tm.tm_mon = m1 - 1 - k * 12 - 1;
  tm.tm_mday = day;
  tm.tm_hour = from_bcd(p[2]);
  tm.tm_min = from_bcd(p[3]);
  tm.tm_sec = from_bcd(p[4]);
  return ::timegm(&tm);
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Section {
  int table_id;
  int service;
  int section;
  int last_section;
  int segment_last;
  int last_table;
  Bytes bytes;
};

Section parse(const uint8_t* p) {
  EXPECT_EQ(p[1] & 0x40, 0x40) << "unit start";
  EXPECT_EQ(p[4], 0) << "pointer field";
  const uint8_t* s = p + 5;
  const size_t size = 3 + (get16(s + 1) & 0x0FFF);
  if (5 + size > static_cast<size_t>(kPacket) || size < 18) {
    ADD_FAILURE() << "a section of " << size << " bytes in one packet";
    return {};
  }
  EXPECT_EQ(kelvane::section_crc32(s, size), 0u) << "CRC over the whole section";
  EXPECT_EQ(s[1] & 0xF0, 0xF0) << "syntax indicator, reserved_future_use, reserved";
  EXPECT_EQ(s[5], 0xC1) << "version 0, current";
  EXPECT_EQ(get16(s + 8), 1) << "transport stream";
  EXPECT_EQ(get16(s + 10), 1) << "original network";
  return {s[0], get16(s + 3), s[6], s[7], s[12], s[13], Bytes(s, s + size)};
}

// The one event of a section: its id, start, duration bytes, running status
// and descriptor loop; a loop that overruns the section fails the test.
struct Event {
  int id = -1;
  int64_t start = 0;
  Bytes duration;
  int running = -1;
  Bytes descriptors;
};

std::optional<Event> event_of(const Section& s) {
  const size_t end = s.bytes.size() - 4;
  if (end == 14) return std::nullopt;
  EXPECT_GE(end, 26u);
  const uint8_t* e = &s.bytes[14];
  const size_t loop = get16(e + 10) & 0x0FFF;
  EXPECT_EQ(14 + 12 + loop, end) << "one event, its descriptors to the CRC";
  EXPECT_EQ(e[10] & 0x10, 0) << "free_CA_mode";
  Event out{get16(e), start_time(e + 2), Bytes(e + 7, e + 10), e[10] >> 5,
            Bytes(e + 12, e + 12 + std::min(loop, end - 26))};
  // The descriptors fill their loop exactly.
  size_t d = 0;
  while (d + 2 <= out.descriptors.size()) d += 2 + out.descriptors[d + 1];
  EXPECT_EQ(d, out.descriptors.size());
  return out;
}

// The short event descriptor's language, title and text; the first one found.
struct ShortEvent {
  std::string language;
  Bytes title;
  Bytes text;
  bool operator==(const ShortEvent&) const = default;
};

ShortEvent short_event(const Bytes& loop) {
  for (size_t d = 0; d + 2 <= loop.size(); d += 2 + loop[d + 1]) {
    if (loop[d] != 0x4D) continue;
    const size_t title = loop[d + 5];
    const size_t text = loop[d + 6 + title];
    EXPECT_EQ(loop[d + 1], 5 + title + text) << "descriptor length";
    return {std::string(&loop[d + 2], &loop[d + 5]), Bytes(&loop[d + 6], &loop[d + 6 + title]),
            Bytes(&loop[d + 7 + title], &loop[d + 7 + title + text])};
  }
  ADD_FAILURE() << "no short event descriptor";
  return {};
}

// The events as the README lists them: start from the hour of the lock,
// duration (BCD), language, title and short text as broadcast, content.
struct Expected {
  int service;
  int id;
  int64_t start;
  Bytes duration;
  ShortEvent text;
  uint8_t content;
};
const std::vector<Expected>& expected_events() {
  static const std::vector<Expected> events{
      {1,
       0x0101,
       0,
       {0x02, 0x00, 0x00},
       {"ell",
        {0x03, 0xC5, 0xE9, 0xE4, 0xDE, 0xF3, 0xE5, 0xE9, 0xF2},
        {0x03, 0xD4, 0xE1, 0x20, 0xED, 0xDD, 0xE1}},
       0x20},
      {1,
       0x0102,
       7200,
       {0x00, 0x30, 0x00},
       {"fra",
        {'M', 0xC2, 'e', 't', 0xC2, 'e', 'o'},
        {'L', 'e', ' ', 't', 'e', 'm', 'p', 's', ' ', 'd', 'e', ' ', 'd', 'e', 'm', 'a', 'i', 'n'}},
       0x21},
      {1,
       0x0103,
       9000,
       {0x01, 0x30, 0x00},
       {"fra",
        {'N', 'o', 0xC8, 'e', 'l', ' ', 0xC1, 'a', ' ', 'l', '\'', 'O', 'p', 0xC2, 'e', 'r', 'a'},
        {'U', 'n', 'e', ' ', 'c', 'o', 'm', 0xC2, 'e', 'd', 'i', 'e'}},
       0x14},
      {1,
       0x0104,
       96 * kHour,
       {0x01, 0x00, 0x00},
       {"ell", {0x03, 0xD4, 0xDD, 0xEB, 0xEF, 0xF2}, {}},
       0x23},
      {2,
       0x0201,
       0,
       {0x03, 0x00, 0x00},
       {"fra",
        {0xCB, 'C', 'a', ' ', 't', 'o', 'u', 'r', 'n', 'e'},
        {'C', 'o', 'u', 'r', 't', 's',  ' ', '&', ' ', '"', 'l', 'o', 'n', 'g',
         's', '"', ' ', '<', 'm', 0xC2, 'e', 't', 'r', 'a', 'g', 'e', 's', '>'}},
       0x76},
      {2,
       0x0202,
       3 * kHour,
       {0x01, 0x15, 0x30},
       {"ell",
        {0x03, 0xCC, 0xEF, 0xF5, 0xF3, 0xE9, 0xEA, 0xDE},
        {0x03, 0xCB, 0xE1, 0xFA, 0xEA, 0xDC}},
       0x60},
      {3,
       0x0301,
       0,
       {0x02, 0x45, 0x00},
       {"fra",
        {'J', 'a', 'z', 'z', ' ', '&', ' ', 'C', 'a', 'f', 0xC2, 'e'},
        {'E', 'n', ' ', 'd', 'i', 'r', 'e', 'c', 't'}},
       0x64},
      {3,
       0x0302,
       2 * kHour + 45 * int64_t{60},
       {0x03, 0x15, 0x00},
       {"ell",
        {0x03, 0xCD, 0xFD, 0xF7, 0xF4, 0xE1},
        {0x03, 0xCA, 0xEB, 0xE1, 0xF3, 0xE9, 0xEA, 0xDE}},
       0x62},
  };
  return events;
}

// The whole descriptor loop of the first event: the short event descriptor,
// the extended event descriptor in two parts (0 and 1 of 1; one item "Avec"
// "Zoé", then the text "Le journal, " "puis la météo."), the content
// descriptor and the parental rating (Greece, 5: from 8 years).
const Bytes kFirstEventDescriptors{
    0x4D, 0x15, 'e', 'l', 'l', 0x09, 0x03, 0xC5, 0xE9, 0xE4, 0xDE, 0xF3, 0xE5, 0xE9, 0xF2, 0x07,
    0x03, 0xD4, 0xE1, 0x20, 0xED, 0xDD, 0xE1,
    // extended, 0 of 1
    0x4E, 0x1C, 0x01, 'f', 'r', 'a', 0x0A, 0x04, 'A', 'v', 'e', 'c', 0x04, 'Z', 'o', 0xC2, 'e',
    0x0C, 'L', 'e', ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l', ',', ' ',
    // extended, 1 of 1
    0x4E, 0x16, 0x11, 'f', 'r', 'a', 0x00, 0x10, 'p', 'u', 'i', 's', ' ', 'l', 'a', ' ', 'm', 0xC2,
    'e', 't', 0xC2, 'e', 'o', '.',
    // content, parental rating
    0x54, 0x02, 0x20, 0x00, 0x55, 0x04, 'G', 'R', 'C', 0x05};

TEST(EventTable, PresentFollowingAndScheduleOnTheGenerator) {
  SimLibrary sim(one_transponder_sky("psi_interval = 20\nprograms = 3\nsdt = 1\neit = 1\n"));
  const Api& api = sim.api();
  int32_t eit_filter = 0;
  int32_t sdt_filter = 0;
  ASSERT_EQ(api.SetFilter(0x12, callback(0), 2, 1, &eit_filter), 1);
  ASSERT_EQ(api.SetFilter(0x11, callback(1), 2, 1, &sdt_filter), 1);
  const int64_t before = unix_now();
  ASSERT_EQ(start_and_tune(api), 1);
  // Two rounds of the ten sections.
  ASSERT_TRUE(sink(0).wait_count(20));
  ASSERT_TRUE(sink(1).wait_count(1));
  const int64_t after = unix_now();
  ASSERT_EQ(api.StopDVB(), 1);
  const auto packets = packets_of(sink(0).deliveries());
  ASSERT_GE(packets.size(), 20u);

  // All ten sections on one PID, one continuity counter.
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i][3], 0x10 | (i & 0x0F)) << i;
  }
  std::vector<Section> sections;
  for (size_t i = 0; i < 10; ++i) {
    sections.push_back(parse(packets[i].data()));
    // The next round repeats the section; only the continuity counter differs.
    Bytes again = packets[i + 10];
    again[3] = packets[i][3];
    EXPECT_EQ(again, packets[i]) << i;
  }

  // The hour of the lock, from the first event: a whole UTC hour when the
  // test tuned, or the next one if an hour began meanwhile.
  const std::optional<Event> first = event_of(sections[0]);
  ASSERT_TRUE(first.has_value());
  const int64_t hour = first->start;
  EXPECT_EQ(hour % kHour, 0);
  EXPECT_TRUE(hour == before - before % kHour || hour == after - after % kHour)
      << hour << " between " << before << " and " << after;
  EXPECT_EQ(first->descriptors, kFirstEventDescriptors);

  // Present and following: two sections per programme, 0 the one running now.
  std::map<int, std::map<int, Event>> seen;  // service, event id
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const Section& s = sections[i];
    EXPECT_EQ(s.table_id, 0x4E);
    EXPECT_EQ(s.service, static_cast<int>(1 + i / 2));
    EXPECT_EQ(s.section, static_cast<int>(i % 2));
    EXPECT_EQ(s.last_section, 1);
    EXPECT_EQ(s.segment_last, 1);
    EXPECT_EQ(s.last_table, 0x4E);
    const std::optional<Event> e = event_of(s);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->running, i % 2 == 0 ? 4 : 1) << "running, not yet running";
    seen[s.service][e->id] = *e;
  }

  // The schedule of the first programme: each event in the section of its
  // segment (three hours from midnight UTC, four days a table), a segment's
  // sections numbered on from segment * 8.
  const int64_t midnight = hour - hour % kDay;
  std::set<std::pair<int, int>> numbers;
  int last_table = 0;
  for (size_t i = 6; i < 10; ++i) {
    SCOPED_TRACE(i);
    const Section& s = sections[i];
    EXPECT_EQ(s.service, 1);
    const std::optional<Event> e = event_of(s);
    ASSERT_TRUE(e.has_value());
    const int64_t from_midnight = e->start - midnight;
    EXPECT_EQ(s.table_id, 0x50 + from_midnight / (4 * kDay));
    EXPECT_EQ(s.section / 8, from_midnight % (4 * kDay) / (3 * kHour)) << "segment";
    EXPECT_GE(s.segment_last, s.section);
    EXPECT_EQ(s.segment_last / 8, s.section / 8);
    EXPECT_GE(s.last_section, s.segment_last);
    EXPECT_TRUE(numbers.insert({s.table_id, s.section}).second) << "a section number twice";
    last_table = std::max(last_table, s.table_id);
    if (seen[1].count(e->id) != 0) {
      EXPECT_EQ(e->descriptors, seen[1][e->id].descriptors) << "as in present/following";
      EXPECT_EQ(e->start, seen[1][e->id].start);
    }
    seen[1][e->id] = *e;
  }
  EXPECT_EQ(last_table, 0x51) << "the event four days on is in the second table";
  for (size_t i = 6; i < 10; ++i) {
    EXPECT_EQ(sections[i].last_table, 0x51);
    int highest = 0;
    for (const auto& [table, number] : numbers) {
      if (table == sections[i].table_id) highest = std::max(highest, number);
    }
    EXPECT_EQ(sections[i].last_section, highest);
  }

  // Every event with its time, title and text as broadcast, and its genre.
  size_t events = 0;
  for (const Expected& x : expected_events()) {
    SCOPED_TRACE(x.id);
    ASSERT_EQ(seen[x.service].count(x.id), 1u);
    const Event& e = seen[x.service][x.id];
    EXPECT_EQ(e.start, hour + x.start);
    EXPECT_EQ(e.duration, x.duration);
    EXPECT_EQ(short_event(e.descriptors), x.text);
    const Bytes content{0x54, 0x02, x.content, 0x00};
    EXPECT_NE(
        std::search(e.descriptors.begin(), e.descriptors.end(), content.begin(), content.end()),
        e.descriptors.end());
    ++events;
  }
  EXPECT_EQ(seen[1].size() + seen[2].size() + seen[3].size(), events);
  const Bytes rated{0x55, 0x04, 'F', 'R', 'A', 0x09};
  EXPECT_NE(std::search(seen[1][0x0103].descriptors.begin(), seen[1][0x0103].descriptors.end(),
                        rated.begin(), rated.end()),
            seen[1][0x0103].descriptors.end())
      << "France, 9: from 12 years";

  // The SDT says which services have a schedule and present/following.
  const auto sdt = packets_of(sink(1).deliveries());
  const uint8_t* s = sdt[0].data() + 5;
  std::map<int, int> flags;
  for (size_t at = 11; at + 5 <= 3 + (get16(s + 1) & 0x0FFFu) - 4;
       at += 5 + (get16(s + at + 3) & 0x0FFF)) {
    flags[get16(s + at)] = s[at + 2];
  }
  EXPECT_EQ(flags, (std::map<int, int>{{1, 0xFF}, {2, 0xFD}, {3, 0xFD}}));
}

TEST(EventTable, OneProgrammeHasItsPresentFollowingAndSchedule) {
  SimLibrary sim(one_transponder_sky("eit = 1\n"));
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(0x12, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(6));
  ASSERT_EQ(api.StopDVB(), 1);
  const auto packets = packets_of(sink(0).deliveries());
  std::vector<std::pair<int, int>> ids;
  for (size_t i = 0; i < 6; ++i) {
    const Section s = parse(packets[i].data());
    const std::optional<Event> e = event_of(s);
    ASSERT_TRUE(e.has_value());
    ids.emplace_back(s.table_id, e->id);
  }
  EXPECT_EQ(ids, (std::vector<std::pair<int, int>>{{0x4E, 0x0101},
                                                   {0x4E, 0x0102},
                                                   {0x50, 0x0101},
                                                   {0x50, 0x0102},
                                                   {0x50, 0x0103},
                                                   {0x51, 0x0104}}));
}

}  // namespace
}  // namespace simtest
