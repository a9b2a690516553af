#include "server/guide_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psi/eit_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::eit_section;
using test::EitEventFields;
using test::EitFields;
using test::short_event;
using test::text_bytes;

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kT0 = 1798761600 + 20 * kHour;  // 2027-01-01 20:00:00 UTC

const GuideServiceKey kService{.original_network_id = 1, .transport_stream_id = 1, .service_id = 1};
const std::vector<GuideService> kServices = {{kService, "Un"}};

EitEventFields event(int id, int64_t start_s, int64_t duration_s = kHour,
                     std::string_view title = "") {
  const std::string name = title.empty() ? "E" + std::to_string(id) : std::string(title);
  return {.event_id = id,
          .start_s = start_s,
          .duration_s = duration_s,
          .descriptors = short_event("fra", text_bytes(name), {})};
}

// A schedule section of service 1: table `table_id`, section `number` of
// a table whose last section is `last`.
Bytes schedule(int table_id, int number, int last, std::vector<EitEventFields> events,
               int version = 0, int last_table_id = 0x51) {
  return eit_section({.table_id = table_id,
                      .version = version,
                      .section_number = number,
                      .last_section_number = last,
                      .segment_last_section_number = number,
                      .last_table_id = last_table_id,
                      .events = std::move(events)});
}

// The titles the guide lists, in its order.
std::vector<std::string> titles(GuideStore& store, int64_t now_s) {
  std::vector<std::string> out;
  for (const GuideProgramme& p : store.programmes(kServices, now_s)) out.push_back(p.title);
  return out;
}

int32_t held(const GuideStore& store) {
  const std::vector<GuideStore::ServiceCount> counts = store.counts();
  return counts.empty() ? 0 : counts[0].events;
}

TEST(GuideStore, PresentFollowingAndScheduleSegmentsMakeOneGuide) {
  GuideStore store;
  // Present and following, then the schedule: the first segment (sections
  // 0 and 1), the second segment's section 8, the next table's section 0;
  // the first two events are in both.
  const Bytes pf0 = eit_section({.section_number = 0,
                                 .last_section_number = 1,
                                 .segment_last_section_number = 1,
                                 .events = {event(1, kT0, kHour, "Maintenant")}});
  const Bytes pf1 = eit_section({.section_number = 1,
                                 .last_section_number = 1,
                                 .segment_last_section_number = 1,
                                 .events = {event(2, kT0 + kHour)}});
  EXPECT_EQ(store.take(pf0, kT0).step, GuideStore::Step::taken);
  EXPECT_EQ(store.take(pf1, kT0).step, GuideStore::Step::taken);
  EXPECT_EQ(
      store.take(schedule(0x50, 0, 255, {event(1, kT0, kHour, "Plan"), event(2, kT0 + kHour)}), kT0)
          .events,
      2);
  EXPECT_EQ(store.take(schedule(0x50, 8, 255, {event(3, kT0 + 3 * kHour)}), kT0).step,
            GuideStore::Step::taken);
  EXPECT_EQ(store.take(schedule(0x51, 0, 7, {event(4, kT0 + kHour * 24 * 4)}), kT0).step,
            GuideStore::Step::taken);
  // The present/following copy of an event is the one listed.
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"Maintenant", "E2", "E3", "E4"}));
  const std::vector<GuideStore::ServiceCount> counts = store.counts();
  ASSERT_EQ(counts.size(), 1U);
  EXPECT_EQ(counts[0].key, kService);
  EXPECT_EQ(counts[0].events, 4);
  // The same section again is a repeat; sections of another transport
  // stream's tables and one yet to apply are not taken.
  EXPECT_EQ(store.take(pf0, kT0).step, GuideStore::Step::repeat);
  EXPECT_EQ(store.take(eit_section({.table_id = 0x4F, .events = {event(9, kT0)}}), kT0).step,
            GuideStore::Step::ignored);
  EXPECT_EQ(store.take(eit_section({.table_id = 0x60, .events = {event(9, kT0)}}), kT0).step,
            GuideStore::Step::ignored);
  EXPECT_EQ(store.take(eit_section({.current = false, .events = {event(9, kT0)}}), kT0).step,
            GuideStore::Step::ignored);
  EXPECT_EQ(held(store), 4);
}

TEST(GuideStore, AMissingSectionLeavesTheOthersListed) {
  GuideStore store;
  // Sections 0 and 2 of three: the table is never whole, its events shown.
  store.take(schedule(0x50, 0, 2, {event(1, kT0)}), kT0);
  store.take(schedule(0x50, 2, 2, {event(3, kT0 + 2 * kHour)}), kT0);
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"E1", "E3"}));
}

TEST(GuideStore, ANewVersionReplacesTheSubTable) {
  GuideStore store;
  store.take(schedule(0x50, 0, 1, {event(1, kT0)}), kT0);
  store.take(schedule(0x50, 1, 1, {event(2, kT0 + kHour)}), kT0);
  store.take(schedule(0x51, 0, 0, {event(5, kT0 + kHour * 24 * 5)}), kT0);
  // Version 1 of table 0x50: its section 0 drops the old section 1, which
  // the new version sends again; table 0x51 is another sub-table and stays.
  EXPECT_EQ(store.take(schedule(0x50, 0, 1, {event(11, kT0, kHour, "Nouveau")}, 1), kT0).step,
            GuideStore::Step::taken);
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"Nouveau", "E5"}));
  store.take(schedule(0x50, 1, 1, {event(12, kT0 + kHour)}, 1), kT0);
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"Nouveau", "E12", "E5"}));
  // A section that changed under the same version replaces its events.
  EXPECT_EQ(store.take(schedule(0x50, 1, 1, {event(13, kT0 + kHour)}, 1), kT0).step,
            GuideStore::Step::taken);
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"Nouveau", "E13", "E5"}));
  // A table that ends the schedule earlier drops the tables after it.
  store.take(schedule(0x50, 1, 1, {event(13, kT0 + kHour)}, 1, 0x50), kT0);
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"Nouveau", "E13"}));
  // A shorter table drops the sections past its last.
  store.take(schedule(0x50, 0, 0, {event(11, kT0, kHour, "Nouveau")}, 1, 0x50), kT0);
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"Nouveau"}));
}

TEST(GuideStore, BrokenSectionsAreCountedAndChangeNothing) {
  GuideStore store;
  store.take(schedule(0x50, 0, 0, {event(1, kT0)}), kT0);
  Bytes bad = schedule(0x50, 0, 0, {event(2, kT0)});
  bad.back() ^= 1;
  const GuideStore::Result r = store.take(bad, kT0);
  EXPECT_EQ(r.step, GuideStore::Step::rejected);
  EXPECT_EQ(r.fault, SectionFault::bad_crc);
  EXPECT_EQ(store.rejected(), 1);
  // Another table on the PID (stuffing) is no EIT and not a fault.
  EXPECT_EQ(store.take(test::long_section(0x72, 1, 0, true, 0, 0, {}), kT0).step,
            GuideStore::Step::ignored);
  EXPECT_EQ(store.rejected(), 1);
  // A broken descriptor is counted, its event kept.
  const Bytes broken =
      schedule(0x50, 0, 0,
               {{.event_id = 3,
                 .start_s = kT0,
                 .duration_s = kHour,
                 .descriptors = test::joined(
                     {short_event("fra", text_bytes("T"), {}), test::descriptor(0x54, {0x21})})}},
               1);
  EXPECT_EQ(store.take(broken, kT0).broken_descriptors, 1);
  EXPECT_EQ(store.broken_descriptors(), 1);
  EXPECT_EQ(titles(store, kT0), (std::vector<std::string>{"T"}));
}

TEST(GuideStore, EndedEventsAreDroppedAndTheHorizonIsSevenDays) {
  GuideStore store;
  EitEventFields open = event(4, kT0 + 2 * kHour);
  open.undefined_duration = true;
  const Bytes s = schedule(0x50, 0, 0,
                           {event(1, kT0 - 2 * kHour),  // ended before it came
                            event(2, kT0),
                            event(3, kT0 + kHour, 2 * kHour),
                            open,
                            {.event_id = 5, .undefined_start = true},
                            event(6, kT0 + kGuideAheadS + kHour)});
  EXPECT_EQ(store.take(s, kT0).events, 3);
  const std::vector<GuideProgramme> at_start = store.programmes(kServices, kT0);
  ASSERT_EQ(at_start.size(), 3U);
  EXPECT_FALSE(at_start[2].stop_s.has_value()) << "no duration: no stop";
  // Each event goes once it has ended, one without a duration
  // kGuideOpenEventS after its start; their bytes go with them.
  const std::size_t full = store.bytes();
  EXPECT_EQ(titles(store, kT0 + kHour), (std::vector<std::string>{"E3", "E4"}));
  EXPECT_LT(store.bytes(), full);
  store.expire(kT0 + 3 * kHour);
  EXPECT_EQ(held(store), 1);
  store.expire(kT0 + 2 * kHour + kGuideOpenEventS);
  EXPECT_EQ(held(store), 0);
  // The event past the horizon is taken when its section comes again once
  // it is within it.
  EXPECT_EQ(store.take(s, kT0 + 2 * kHour + kGuideOpenEventS).step, GuideStore::Step::taken);
  EXPECT_EQ(titles(store, kT0 + 2 * kHour + kGuideOpenEventS), (std::vector<std::string>{"E6"}));
}

TEST(GuideStore, TheByteBudgetDropsTheSectionReceivedLongestAgo) {
  // Room for about three sections of one long event each.
  const Bytes long_title(200, 'x');
  auto section = [&](int number) {
    return schedule(0x50, number, 255,
                    {{.event_id = number,
                      .start_s = kT0 + number * kHour,
                      .duration_s = kHour,
                      .descriptors = short_event("fra", long_title, {})}});
  };
  GuideStore probe;
  probe.take(section(0), kT0);
  const std::size_t one = probe.bytes();
  GuideStore store({.budget_bytes = 3 * one + one / 2});
  for (int n = 0; n < 3; ++n) store.take(section(n), kT0);
  EXPECT_EQ(held(store), 3);
  // Section 0 comes again, so section 1 is now the one received longest ago.
  EXPECT_EQ(store.take(section(0), kT0).step, GuideStore::Step::repeat);
  store.take(section(3), kT0);
  EXPECT_LE(store.bytes(), 3 * one + one / 2);
  std::vector<int> ids;
  for (const GuideProgramme& p : store.programmes(kServices, kT0)) {
    ids.push_back(static_cast<int>((p.start_s - kT0) / kHour));
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 2, 3}));
}

TEST(GuideStore, ProgrammesCarryTheEventsTextsGenresAndRatings) {
  GuideStore store;
  const Bytes loop =
      test::joined({short_event("fra", text_bytes("Titre"), text_bytes("Sous-titre")),
                    test::extended_event(0, 0, "fra", {{text_bytes("Avec"), text_bytes("Anne")}},
                                         text_bytes("Le texte.")),
                    test::descriptor(0x54, {0x21, 0x00, 0x20, 0x00}),
                    test::descriptor(0x55, test::joined({text_bytes("fra"), {0x09}}))});
  store.take(
      schedule(0x50, 0, 0,
               {{.event_id = 7, .start_s = kT0, .duration_s = 90 * kMinute, .descriptors = loop},
                {.event_id = 8,
                 .start_s = kT0 + 2 * kHour,
                 .descriptors = test::extended_event(0, 0, "fra",
                                                     {{text_bytes("Avec"), text_bytes("Anne")},
                                                      {text_bytes("Et"), text_bytes("Paul")}},
                                                     {})}}),
      kT0);
  const std::vector<GuideProgramme> p = store.programmes(kServices, kT0);
  ASSERT_EQ(p.size(), 2U);
  EXPECT_EQ(p[0].start_s, kT0);
  EXPECT_EQ(p[0].stop_s, kT0 + 90 * kMinute);
  EXPECT_EQ(p[0].channel, "1");
  EXPECT_EQ(p[0].language, "fra");
  EXPECT_EQ(p[0].title, "Titre");
  EXPECT_EQ(p[0].sub_title, "Sous-titre");
  EXPECT_EQ(p[0].desc, "Le texte.\nAvec: Anne");
  EXPECT_EQ(p[0].categories,
            (std::vector<std::string>{"News/Current affairs", "News/weather report"}))
      << "the broad genre once, each finer one";
  ASSERT_EQ(p[0].ratings.size(), 1U);
  EXPECT_EQ(p[0].ratings[0].system, "FRA");
  EXPECT_EQ(p[0].ratings[0].value, "12");
  EXPECT_EQ(p[1].desc, "Avec: Anne\nEt: Paul");
  EXPECT_EQ(p[1].title, "") << "no short event: the document leaves it out";
  // Another service's events are not this channel's; clear() forgets all.
  EXPECT_TRUE(store.programmes(std::vector<GuideService>{{{1, 1, 2}, "Deux"}}, kT0).empty());
  store.clear();
  EXPECT_TRUE(store.programmes(kServices, kT0).empty());
  EXPECT_EQ(store.bytes(), 0U);
}

TEST(GuideStore, ChannelIdsInBothStyles) {
  const GuideServiceKey key{
      .original_network_id = 0x22, .transport_stream_id = 7, .service_id = 0x880};
  EXPECT_EQ(guide_channel_id(key), "2176");
  EXPECT_EQ(guide_channel_id(key, GuideIdStyle::dotted), "2176.7.34.dvb");
  const std::vector<GuideChannel> channels =
      GuideStore::channels(std::vector<GuideService>{{key, "Télé"}}, GuideIdStyle::dotted);
  ASSERT_EQ(channels.size(), 1U);
  EXPECT_EQ(channels[0].id, "2176.7.34.dvb");
  EXPECT_EQ(channels[0].display_name, "Télé");
}

}  // namespace
}  // namespace tesmira
