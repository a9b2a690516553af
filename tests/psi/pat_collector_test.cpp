/*
 * Feeds a PatCollector parsed PAT sections and checks what it reports after each one and which
 * table it then holds. Sections are built as bytes and run through parse_pat first, so the
 * collector gets what the real parser yields. One collector lives through a whole case, because
 * the expected step depends on the sections fed before it. The summary is read only after a table
 * is known to be complete.
 */
#include "psi/pat_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/psi_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::pat_section;
using test::PatFields;
using Step = PatCollector::Step;

constexpr int kService = 0x880;

PatSection parsed(const PatFields& f) {
  PatSection pat;
  const Bytes s = pat_section(f);
  // ADD_FAILURE is used because the ASSERT macros need a function returning void; the test goes on
  // with whatever pat holds.
  if (parse_pat(s, pat) != SectionFault::none) ADD_FAILURE() << "unsound test section";
  return pat;
}

struct Feed {
  PatFields section;
  Step step;
};

struct CollectCase {
  std::string name;
  std::vector<Feed> feeds;
  int32_t pmt_pid;  // of the last complete table
  int32_t version;
};

void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.name; }

const PatFields kOne{.version = 3, .programs = {{0, 0x10}, {1, 0x100}, {kService, 0x101}}};
// Three sections; the service is in the middle one.
PatFields part(int n, int version = 4) {
  // With n = 1 the entries are {11, 0x201} and {0x880, 0x301}, so a whole table gives PMT PID
  // 0x301.
  return {.version = version,
          .programs = {{n * 10 + 1, 0x200 + n}, {n == 1 ? kService : n * 10 + 2, 0x300 + n}},
          .section_number = n,
          .last_section_number = 2};
}

class Collect : public ::testing::TestWithParam<CollectCase> {};

TEST_P(Collect, ActsOnlyOnWholeTables) {
  const CollectCase& c = GetParam();
  PatCollector collector(kService);
  for (std::size_t i = 0; i < c.feeds.size(); ++i) {
    EXPECT_EQ(collector.take(parsed(c.feeds[i].section)), c.feeds[i].step) << "feed " << i;
  }
  ASSERT_TRUE(collector.has_table());
  EXPECT_EQ(collector.summary().pmt_pid, c.pmt_pid);
  EXPECT_EQ(collector.summary().version, c.version);
}

// A section fed twice while gathering yields gathering again, and repeat only once its table is
// whole. Version 5 drops section 0 of version 4 and so needs its own. Changed content completes a
// new table even under version 3. A table without a usable PID for the service, such as 0x1FFF,
// the null packet PID, is still complete but gives kNoPid.
INSTANTIATE_TEST_SUITE_P(
    Table, Collect,
    ::testing::Values(
        CollectCase{"OneSection", {{kOne, Step::complete}, {kOne, Step::repeat}}, 0x101, 3},
        CollectCase{"ThreeSectionsInAnyOrder",
                    {{part(2), Step::gathering},
                     {part(0), Step::gathering},
                     {part(0), Step::gathering},
                     {part(1), Step::complete},
                     {part(1), Step::repeat}},
                    0x301,
                    4},
        CollectCase{"NewVersionMidwayStartsOver",
                    {{part(0, 4), Step::gathering},
                     {part(1, 5), Step::gathering},
                     {part(2, 5), Step::gathering},
                     {part(0, 5), Step::complete}},
                    0x301,
                    5},
        CollectCase{"NextTableIgnored",
                    {{kOne, Step::complete},
                     {PatFields{.version = 4, .programs = {{kService, 0x222}}, .current = false},
                      Step::ignored}},
                    0x101,
                    3},
        CollectCase{"ContentChangedUnderTheSameVersion",
                    {{kOne, Step::complete},
                     {PatFields{.version = 3, .programs = {{kService, 0x222}}}, Step::complete}},
                    0x222,
                    3},
        CollectCase{
            "ServiceAbsent", {{PatFields{.programs = {{1, 0x100}}}, Step::complete}}, kNoPid, 0},
        CollectCase{"ServiceOnAnUnusablePid",
                    {{PatFields{.programs = {{kService, 0x1FFF}}}, Step::complete}},
                    kNoPid,
                    0}),
    [](const auto& info) { return info.param.name; });

TEST(PatCollector, SummaryNamesTheNetworkAndTheServices) {
  PatCollector collector(kService);
  PatFields first = part(0);
  first.programs.insert(first.programs.begin(), {0, 0x10});
  collector.take(parsed(first));
  collector.take(parsed(part(1)));
  ASSERT_EQ(collector.take(parsed(part(2))), Step::complete);
  const PatSummary& s = collector.summary();
  EXPECT_EQ(s.transport_stream_id, 1);
  EXPECT_EQ(s.network_pid, 0x10);
  // Three sections of two services each; the entry for programme 0 carries the network PID and is
  // not counted.
  EXPECT_EQ(s.service_count, 6);
  EXPECT_EQ(s.services[0], 1);
  // Services follow section order, 1, 2, 11, 0x880, which puts this one at index 3.
  EXPECT_EQ(s.services[3], kService);
}

}  // namespace
}  // namespace tesmira
