/*
 * Checks what parse_eit makes of whole EIT sections, from the header fields down to the text,
 * genres and ratings in each event's descriptors. The tests build their bytes with eit_section and
 * the descriptor helpers, parse them into an EitSection and compare the fields with the values put
 * in. Faults are checked at three levels: a broken section is refused with a SectionFault, an
 * undefined time marks its own event, and a broken descriptor is only counted while the rest of
 * the event is kept. Tests for broken sections start from valid ones and damage a single thing, so
 * that the fault has one cause.
 */
#include "psi/eit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psi/eit_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::descriptor;
using test::eit_section;
using test::EitEventFields;
using test::EitFields;
using test::extended_event;
using test::joined;
using test::short_event;
using test::text_bytes;

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kT0 = 1798761600 + 20 * kHour;  // 2027-01-01 20:00:00 UTC

TEST(Eit, PresentFollowingSectionReadsItsHeaderAndEvents) {
  // Designated initializers must follow the order in which EitFields declares its members. The ids
  // have two different bytes, so a swapped byte order would show.
  const Bytes s = eit_section({.table_id = 0x4E,
                               .service_id = 0x1234,
                               .version = 7,
                               .section_number = 1,
                               .last_section_number = 1,
                               .ts_id = 0x0456,
                               .network_id = 0x0789,
                               .segment_last_section_number = 1,
                               .last_table_id = 0x4E,
                               .events = {{.event_id = 0xBEEF,
                                           .start_s = kT0 + 59 * kMinute + 30,
                                           .duration_s = 99 * kHour + 59 * kMinute + 59,
                                           .running_status = 4,
                                           .free_ca = true},
                                          {.event_id = 2, .start_s = kT0}}});
  EitSection eit;
  ASSERT_EQ(parse_eit(s, eit), SectionFault::none);
  EXPECT_EQ(eit.header.table_id, 0x4E);
  EXPECT_EQ(eit.header.extension, 0x1234);
  EXPECT_EQ(eit.header.version, 7);
  EXPECT_EQ(eit.header.section_number, 1);
  EXPECT_EQ(eit.transport_stream_id, 0x0456);
  EXPECT_EQ(eit.original_network_id, 0x0789);
  EXPECT_EQ(eit.segment_last_section_number, 1);
  EXPECT_EQ(eit.last_table_id, 0x4E);
  // An ASSERT, since the lines below index both events and must not run on a shorter list.
  ASSERT_EQ(eit.events.size(), 2U);
  const EitEvent& e = eit.events[0];
  EXPECT_EQ(e.event_id, 0xBEEF);
  EXPECT_EQ(e.start.fault, GuideTimeFault::none);
  EXPECT_EQ(e.start.seconds, kT0 + 59 * kMinute + 30);
  // 99:59:59 is the longest duration that the three BCD bytes can hold.
  EXPECT_EQ(e.duration.seconds, 99 * kHour + 59 * kMinute + 59);
  EXPECT_EQ(e.running_status, 4);
  EXPECT_TRUE(e.free_ca);
  EXPECT_TRUE(e.title.empty());
  // The second event keeps the builder's defaults, which shows that status and free_ca are read
  // afresh and do not carry over from the first.
  EXPECT_EQ(eit.events[1].running_status, 1);
  EXPECT_FALSE(eit.events[1].free_ca);
}

TEST(Eit, EveryTableOfTheEitIsReadAndKnownForItsKind) {
  struct Case {
    int table_id;
    bool actual;
    bool present_following;
  };
  // Both ends of each range are tried: 0x4E and 0x4F are present/following for the actual and the
  // other streams, 0x50 to 0x5F the actual schedule, 0x60 to 0x6F the other. The sections hold no
  // events, which is no fault.
  for (const Case c :
       {Case{0x4E, true, true}, Case{0x4F, false, true}, Case{0x50, true, false},
        Case{0x5F, true, false}, Case{0x60, false, false}, Case{0x6F, false, false}}) {
    SCOPED_TRACE(c.table_id);
    EitSection eit;
    EXPECT_EQ(parse_eit(eit_section({.table_id = c.table_id, .last_table_id = c.table_id}), eit),
              SectionFault::none);
    EXPECT_TRUE(is_eit_table(static_cast<uint8_t>(c.table_id)));
    EXPECT_EQ(is_eit_actual(static_cast<uint8_t>(c.table_id)), c.actual);
    EXPECT_EQ(is_eit_present_following(static_cast<uint8_t>(c.table_id)), c.present_following);
  }
  // The ids just outside the range on either side.
  EXPECT_FALSE(is_eit_table(0x4D));
  EXPECT_FALSE(is_eit_table(0x70));
}

TEST(Eit, UndefinedTimesAreFaultsOfTheEventNotOfTheSection) {
  EitSection eit;
  // The builder writes all ones for an undefined field. The second event has a good start beside
  // its undefined duration, so the two faults must be kept apart.
  ASSERT_EQ(parse_eit(eit_section({.events = {{.undefined_start = true},
                                              {.start_s = kT0, .undefined_duration = true}}}),
                      eit),
            SectionFault::none);
  ASSERT_EQ(eit.events.size(), 2U);
  EXPECT_EQ(eit.events[0].start.fault, GuideTimeFault::undefined);
  EXPECT_EQ(eit.events[1].start.fault, GuideTimeFault::none);
  EXPECT_EQ(eit.events[1].duration.fault, GuideTimeFault::undefined);
}

// One event's loop of descriptors, and what the event reads from it.
struct DescriptorCase {
  // A field that a case leaves out is expected to be empty or zero, so each case also checks that
  // nothing else was read from its loop.
  const char* name = "";
  Bytes loop{};
  std::string language{};
  std::string title{};
  std::string short_text{};
  std::string long_text{};
  std::vector<std::pair<std::string, std::string>> items{};
  std::vector<Genre> genres{};
  std::vector<std::pair<std::string, int>> ratings{};
  int broken = 0;
};

// Wraps the loop in a section with a single event, so the section's count of broken descriptors is
// that event's. The section itself must parse without a fault even when a descriptor is broken. If
// no event comes back, an empty one is returned and the caller's comparisons fail, rather than an
// index running out of range.
EitEvent read_one(const Bytes& loop, int& broken) {
  EitSection eit;
  const SectionFault fault =
      parse_eit(eit_section({.events = {{.start_s = kT0, .descriptors = loop}}}), eit);
  EXPECT_EQ(fault, SectionFault::none);
  broken = eit.broken_descriptors;
  return eit.events.empty() ? EitEvent{} : eit.events[0];
}

TEST(Eit, DescriptorsOfAnEvent) {
  // "Météo" in the default table, "Ειδήσεις" in ISO/IEC 8859-7.
  const Bytes meteo = {0x4D, 0xC2, 0x65, 0x74, 0xC2, 0x65, 0x6F};
  // The leading 0x03 selects the Greek table. The word above has no selector, and there 0xC2 is an
  // accent that comes before its letter.
  const Bytes news = {0x03, 0xC5, 0xE9, 0xE4, 0xDE, 0xF3, 0xE5, 0xE9, 0xF2};
  // Language codes come out in lower case and rating countries in upper case, whatever the input.
  // Extended events leave the event's language empty. Their parts are given as 1, 0, 2 and must
  // join as 0, 1, 2, and the English set is ignored because French came first. Ratings 0x09 and
  // 0x0F give ages 12 and 18. Among the broken ones, a lone 0x21 is half of a two-byte content
  // entry, and a rating of "fra" lacks its fourth byte, which makes two. The last loop announces 8
  // bytes but holds 2.
  const std::vector<DescriptorCase> cases = {
      {.name = "short event: language, title, text through the DVB text decoder",
       .loop = short_event("FRA", meteo, news),
       .language = "fra",
       .title = "Météo",
       .short_text = "Ειδήσεις"},
      {.name = "short event: the first of two languages; a language code that is no letters",
       .loop = joined({short_event("f\x01x", text_bytes("Un"), {}),
                       short_event("eng", text_bytes("One"), {})}),
       .title = "Un"},
      {.name = "extended event: parts joined in descriptor_number order, items in turn",
       .loop = joined({extended_event(1, 2, "fra", {{text_bytes("Avec"), {0x5A, 0x6F, 0xC2, 0x65}}},
                                      text_bytes("puis ")),
                       extended_event(0, 2, "fra",
                                      {{text_bytes("R\xC2"
                                                   "ealisateur"),
                                        text_bytes("Jean")}},
                                      text_bytes("Le journal, ")),
                       extended_event(2, 2, "fra", {}, {0x6D, 0xC2, 0x65, 0x74, 0xC2, 0x65, 0x6F}),
                       extended_event(0, 0, "eng", {}, text_bytes("The news"))}),
       .long_text = "Le journal, puis météo",
       .items = {{"Réalisateur", "Jean"}, {"Avec", "Zoé"}}},
      {.name = "extended event: a part that comes twice keeps its first",
       .loop = joined({extended_event(0, 0, "fra", {}, text_bytes("un")),
                       extended_event(0, 0, "fra", {}, text_bytes("deux"))}),
       .long_text = "un"},
      {.name = "content: each entry's genre, undefined and reserved ones none",
       .loop = descriptor(0x54, {0x21, 0x00, 0x00, 0x00, 0xF3, 0x00, 0x14, 0xAB}),
       .genres = {content_genre(0x21), content_genre(0x14)}},
      {.name = "parental rating: age = rating + 3, undefined and broadcaster's own left out",
       .loop = descriptor(0x55, joined({text_bytes("fra"),
                                        {0x09},
                                        text_bytes("GRC"),
                                        {0x00},
                                        text_bytes("DEU"),
                                        {0x10},
                                        text_bytes("ESP"),
                                        {0x0F}})),
       .ratings = {{"FRA", 12}, {"ESP", 18}}},
      {.name = "other descriptors are passed over",
       .loop = joined({descriptor(0x50, {1, 2, 3}), short_event("ita", text_bytes("Uno"), {})}),
       .language = "ita",
       .title = "Uno"},
      {.name = "broken short event: the title runs past it; the next one is the event's",
       .loop = joined({descriptor(0x4D, joined({text_bytes("fra"), {0x09}, text_bytes("abc")})),
                       short_event("eng", text_bytes("One"), text_bytes("two"))}),
       .language = "eng",
       .title = "One",
       .short_text = "two",
       .broken = 1},
      {.name = "broken extended event: an item runs past its loop",
       .loop = joined(
           {descriptor(0x4E, joined({{0x00}, text_bytes("fra"), {0x02, 0x05, 0x41}, {0x00}})),
            extended_event(1, 1, "fra", {}, text_bytes("reste"))}),
       .long_text = "reste",
       .broken = 1},
      {.name = "broken content and rating: entries cut short; the sound ones kept",
       .loop = joined({descriptor(0x54, {0x21}), descriptor(0x55, text_bytes("fra")),
                       descriptor(0x54, {0x14, 0x00})}),
       .genres = {content_genre(0x14)},
       .broken = 2},
      {.name = "a descriptor that runs past the event's loop is left out",
       .loop = joined({short_event("fra", text_bytes("Titre"), {}), {0x54, 0x08, 0x21, 0x00}}),
       .language = "fra",
       .title = "Titre",
       .broken = 1},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    int broken = 0;
    const EitEvent e = read_one(c.loop, broken);
    EXPECT_EQ(e.language, c.language);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.short_text, c.short_text);
    EXPECT_EQ(e.long_text, c.long_text);
    std::vector<std::pair<std::string, std::string>> items;
    // Items and ratings are copied into pairs so that they compare with the case's lists, order
    // included.
    for (const EitItem& i : e.items) items.emplace_back(i.name, i.value);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(e.genres, c.genres);
    std::vector<std::pair<std::string, int>> ratings;
    for (const EitRating& r : e.ratings) ratings.emplace_back(r.country, r.minimum_age);
    EXPECT_EQ(ratings, c.ratings);
    EXPECT_EQ(broken, c.broken);
  }
}

TEST(Eit, BrokenSectionsAreRejected) {
  // Its descriptor loop is 8 bytes: tag, length, three of language, the title's length, "A", and a
  // zero text length.
  const Bytes good = eit_section(
      {.events = {{.start_s = kT0, .descriptors = short_event("fra", text_bytes("A"), {})}}});
  // The event's descriptor loop claims one byte more than the section has.
  Bytes loop_past = good;
  // Past the 8-byte header and the 6 fixed bytes, offset 11 of the entry is the low byte of its
  // loop length. It goes from 8 to 9, and the ninth byte would belong to the CRC.
  loop_past[8 + 6 + 11] += 1;
  // Sealed again after the edit, so that the parser reaches the overrun instead of stopping at the
  // checksum.
  seal_section(loop_past);
  // An event entry cut short: the section ends six bytes into a second one.
  Bytes cut = eit_section({.events = {{.start_s = kT0}}});
  // Inserted before the four CRC bytes: an event id and four of the five start bytes, where an
  // entry needs at least 12.
  cut.insert(cut.end() - 4, {0, 2, 0xE9, 0x55, 0, 0});
  seal_section(cut);
  Bytes bad_crc = good;
  // Left unsealed on purpose, since the wrong checksum is the fault under test.
  bad_crc.back() ^= 1;
  Bytes sdt = good;
  // 0x42 is the SDT's table id. With the section sealed again, only the table is wrong.
  sdt[0] = 0x42;
  seal_section(sdt);
  struct Case {
    const char* name;
    Bytes section;
    SectionFault fault;
  };
  // The short section carries four of the six fixed bytes: the two ids, but not the last section
  // and table numbers.
  for (const Case& c :
       {Case{"descriptor loop past the section", loop_past, SectionFault::loop_overrun},
        Case{"event entry cut short", cut, SectionFault::loop_overrun},
        Case{"CRC", bad_crc, SectionFault::bad_crc},
        Case{"another table", sdt, SectionFault::wrong_table},
        Case{"too short for the fixed fields",
             test::long_section(0x4E, 1, 0, true, 0, 0, {0, 1, 0, 1}), SectionFault::short_section},
        Case{"empty", {}, SectionFault::short_section}}) {
    SCOPED_TRACE(c.name);
    EitSection eit;
    EXPECT_EQ(parse_eit(c.section, eit), c.fault);
  }
}

// A schedule section may be up to 4096 bytes, past the 1024 of the PSI.
TEST(Eit, ALongSectionIsRead) {
  EitFields f{.table_id = 0x50, .last_table_id = 0x50};
  // Each event takes 12 bytes and a 197-byte descriptor, so 15 of them with 14 bytes before and 4
  // of CRC make 3153, within the 4096 allowed.
  for (int i = 0; i < 15; ++i) {
    f.events.push_back({.event_id = i,
                        .start_s = kT0 + i * kHour,
                        .descriptors = short_event("eng", Bytes(150, 'a'), Bytes(40, 'b'))});
  }
  const Bytes s = eit_section(f);
  // Guards the test itself: were the section to shrink below 1024 bytes, it would no longer show
  // that long ones are read.
  ASSERT_GT(s.size(), 3000U);
  EitSection eit;
  ASSERT_EQ(parse_eit(s, eit), SectionFault::none);
  ASSERT_EQ(eit.events.size(), 15U);
  // The last title comes out whole only if the lengths of the 14 events before it were followed
  // exactly.
  EXPECT_EQ(eit.events[14].title, std::string(150, 'a'));
}

}  // namespace
}  // namespace tesmira
