/*
 * Checks that TableCollector gives out a table only in whole versions. Test sections are built
 * from a few numbers, with a one-byte body that tells otherwise equal sections apart, and one
 * collector takes all the sections of a test. After the feeds, a lookup by PID, table id and
 * extension must give the last whole version with its sections in number order, or null. Further
 * tests cover unsound sections and the limit on the number of tables held.
 */
#include "psi/table_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/psi_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::long_section;

struct Part {
  // The defaults describe a table of one section, number 0 of 0, so a case states only what
  // differs. A lookup with Part{} uses the same default key.
  int pid = 0x11;
  int table_id = 0x42;
  int extension = 1;
  int version = 0;
  int number = 0;
  int last = 0;
  uint8_t fill = 0;  // the body's one byte: a different one, a different section
  bool current = true;
};

Bytes bytes_of(const Part& p) {
  // 8 header bytes, the body byte and 4 of CRC make 13. The PID is not part of a section, so the
  // collector is given it separately.
  return long_section(static_cast<uint8_t>(p.table_id), p.extension, p.version, p.current, p.number,
                      p.last, Bytes{p.fill});
}

struct Feed {
  Part part;
  TableStep step;
};

struct CollectCase {
  std::string name;
  std::vector<Feed> feeds;
  Part key;                    // the table looked up afterwards (pid, table id, extension)
  int version;                 // of its last whole version; -1: none
  std::vector<uint8_t> fills;  // its sections' bodies, in number order
};

void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.name; }

class CollectTables : public ::testing::TestWithParam<CollectCase> {};

TEST_P(CollectTables, UsesOnlyWholeVersions) {
  const CollectCase& c = GetParam();
  TableCollector collector;
  for (std::size_t i = 0; i < c.feeds.size(); ++i) {
    // The section is a temporary that is gone after this line, so the bytes compared later must be
    // the collector's own.
    const TableCollector::Result r = collector.take(c.feeds[i].part.pid, bytes_of(c.feeds[i].part));
    EXPECT_EQ(r.fault, SectionFault::none) << "feed " << i;
    EXPECT_EQ(r.step, c.feeds[i].step) << "feed " << i;
  }
  const CollectedTable* t = collector.find({.pid = c.key.pid,
                                            .table_id = static_cast<uint8_t>(c.key.table_id),
                                            .extension = static_cast<uint16_t>(c.key.extension)});
  if (c.version < 0) {
    // A table that is still gathering gives null too, so null does not mean that the key was never
    // seen.
    EXPECT_EQ(t, nullptr);
    return;
  }
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->version, c.version);
  std::vector<uint8_t> fills;
  for (const auto& s : t->sections) {
    // Must hold before byte 8, the first after the header, is read as the fill.
    ASSERT_EQ(s.size(), 13U);
    fills.push_back(s[8]);
  }
  EXPECT_EQ(fills, c.fills);
}

constexpr auto kIgnored = TableStep::ignored;
constexpr auto kRepeat = TableStep::repeat;
constexpr auto kGathering = TableStep::gathering;
constexpr auto kComplete = TableStep::complete;

Part part(int number, int last, int version = 0, uint8_t fill = 0) {
  // Fills default to 10 + number, so sections 0, 1 and 2 carry 10, 11 and 12 and a wrong order
  // shows. A fill of 0 cannot be asked for here, as it stands for the default.
  return Part{.version = version,
              .number = number,
              .last = last,
              .fill = fill == 0 ? static_cast<uint8_t>(10 + number) : fill};
}

// While version 4 gathers, version 3 is still held, so its section 1 counts as a repeat. A changed
// body starts the gathering over under the same version: section 0 comes with fill 10, then 30,
// and section 1 completes the table as 30, 11. A different last number does the same, even with an
// unchanged body. In the key case, the sections numbered 1 under table id 0x46 and extension 2
// would complete the default table at the fourth feed if those keys were mixed.
INSTANTIATE_TEST_SUITE_P(
    TableCollector, CollectTables,
    ::testing::Values(
        CollectCase{"OneSectionThenItsRepeat",
                    {{part(0, 0), kComplete}, {part(0, 0), kRepeat}},
                    Part{},
                    0,
                    {10}},
        CollectCase{"ThreeSectionsOutOfOrder",
                    {{part(2, 2), kGathering}, {part(0, 2), kGathering}, {part(1, 2), kComplete}},
                    Part{},
                    0,
                    {10, 11, 12}},
        CollectCase{"ASectionMissing",
                    {{part(0, 2), kGathering}, {part(2, 2), kGathering}, {part(0, 2), kGathering}},
                    Part{},
                    -1,
                    {}},
        CollectCase{
            "ANewVersionWhileGatheringStartsOver",
            {{part(0, 1, 3), kGathering}, {part(1, 1, 4), kGathering}, {part(0, 1, 4), kComplete}},
            Part{},
            4,
            {10, 11}},
        CollectCase{"TheOldVersionStaysUntilTheNewOneIsWhole",
                    {{part(0, 1, 3), kGathering},
                     {part(1, 1, 3), kComplete},
                     {part(0, 1, 4, 20), kGathering},
                     {part(1, 1, 3), kRepeat}},
                    Part{},
                    3,
                    {10, 11}},
        CollectCase{
            "AChangedSectionUnderTheSameVersionStartsOver",
            {{part(0, 1), kGathering}, {part(0, 1, 0, 30), kGathering}, {part(1, 1), kComplete}},
            Part{},
            0,
            {30, 11}},
        CollectCase{"MoreSectionsAnnouncedAnotherTable",
                    {{part(0, 0), kComplete}, {part(0, 1), kGathering}, {part(1, 1), kComplete}},
                    Part{},
                    0,
                    {10, 11}},
        CollectCase{
            "ATableYetToApplyIsNotTaken", {{Part{.current = false}, kIgnored}}, Part{}, -1, {}},
        CollectCase{"PidTableIdAndExtensionEachMakeATable",
                    {{Part{.pid = 0x12, .number = 0, .last = 1}, kGathering},
                     {Part{.table_id = 0x46, .number = 1, .last = 1}, kGathering},
                     {Part{.extension = 2, .number = 1, .last = 1}, kGathering},
                     {Part{.number = 0, .last = 1, .fill = 10}, kGathering},
                     {Part{.number = 1, .last = 1, .fill = 11}, kComplete}},
                    Part{},
                    0,
                    {10, 11}},
        CollectCase{"TheOtherKeyStaysIncomplete",
                    {{Part{.extension = 2, .number = 1, .last = 1}, kGathering},
                     {Part{.number = 0, .last = 0}, kComplete}},
                    Part{.extension = 2},
                    -1,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableCollector, RefusesUnsoundSections) {
  TableCollector collector;
  Bytes s = bytes_of(Part{});
  s[8] ^= 1;  // the CRC no longer holds
  const TableCollector::Result r = collector.take(0x11, s);
  EXPECT_EQ(r.fault, SectionFault::bad_crc);
  // A faulty section comes back as ignored; the fault tells it from one that is merely not current
  // yet.
  EXPECT_EQ(r.step, TableStep::ignored);
  // Two bytes do not even hold the whole length field, so the size must be tested before the
  // header is read.
  EXPECT_EQ(collector.take(0x11, Bytes{0x42, 0xB0}).fault, SectionFault::short_section);
}

TEST(TableCollector, KeepsABoundedNumberOfTables) {
  TableCollector collector;
  // Each extension makes a key of its own, so these one-section tables use up the whole capacity.
  for (int ext = 0; ext < kCollectedTables; ++ext) {
    ASSERT_EQ(collector.take(0x11, bytes_of(Part{.extension = ext})).step, TableStep::complete);
  }
  // The section is sound, so the lack of room is reported as a step and not as a fault.
  EXPECT_EQ(collector.take(0x11, bytes_of(Part{.extension = kCollectedTables})).step,
            TableStep::no_room);
  // Forgetting a PID makes room again.
  collector.forget(0x11);
  // A lookup under a forgotten PID gives null even where a whole table had been held.
  EXPECT_EQ(collector.find({.pid = 0x11, .table_id = 0x42, .extension = 0}), nullptr);
  // The section that got no_room now completes its table; the refusal left nothing behind that
  // would make it a repeat.
  EXPECT_EQ(collector.take(0x11, bytes_of(Part{.extension = kCollectedTables})).step,
            TableStep::complete);
}

}  // namespace
}  // namespace tesmira
