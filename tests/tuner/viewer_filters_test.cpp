// The filters installed for the viewers of the HTTP port.
#include "tuner/viewer_filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "log/log_capture.h"

namespace tesmira::tuner_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void TESMIRA_DRIVER_CALL one_pid(uint8_t* /*data*/, int32_t /*count*/) {}
void TESMIRA_DRIVER_CALL every_pid(uint8_t* /*data*/, int32_t /*count*/) {}

ViewerPids pids_of(std::initializer_list<int32_t> list) {
  ViewerPids pids;
  for (const int32_t pid : list) pids.set(static_cast<size_t>(pid));
  return pids;
}

struct Bank {
  ViewerFilterFlags flags;
  ViewerFilters filters;
  Bank() {
    filters.flags = &flags;
    filters.pids_callback = one_pid;
    filters.all_callback = every_pid;
  }
  bool on(int32_t pid) const { return flags.on[static_cast<size_t>(pid)].load() != 0; }
};

TEST(ViewerFilters, OnlyWhatThePidsFiltersDoNotDeliverGetsOne) {
  struct Case {
    const char* name;
    std::vector<int32_t> table;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"none in pids",
       {},
       {"SetFilter(0, 2, 1)", "SetFilter(4096, 2, 1)"},
       {"Filter added for viewers: pids 0, 4096 (2 filters for viewers)."}},
      {"PID 0 in pids",
       {0},
       {"SetFilter(4096, 2, 1)"},
       {"Filter added for viewers: pid 4096 (1 filter for viewers)."}},
      {"every packet in pids", {8192}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log{testing::LogThreads::several};
    const TunerDriver driver = fake_driver();
    PidTable table;
    for (const int32_t pid : c.table) table.pid_enabled[static_cast<size_t>(pid)] = 1;
    Bank b;
    const ViewerFilterResult r =
        add_viewer_filters(driver, table, b.filters, pids_of({0, 4096}), 0);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(fake().calls, c.calls);
    EXPECT_EQ(log.messages(), c.lines);
    EXPECT_EQ(b.flags.installed.load(), static_cast<int32_t>(c.calls.size()));
    // Asked again: nothing more.
    fake().calls.clear();
    add_viewer_filters(driver, table, b.filters, pids_of({0, 4096}), 0);
    EXPECT_THAT(fake().calls, IsEmpty());
  }
}

TEST(ViewerFilters, ARefusalUndoesWhatTheCallInstalledAndNothingElse) {
  testing::LogCapture log{testing::LogThreads::several};
  const TunerDriver driver = fake_driver();
  PidTable table;
  Bank b;
  add_viewer_filters(driver, table, b.filters, pids_of({100}), 0);
  fake().calls.clear();
  fake().results["SetFilter(4097, 2, 1)"] = 0;
  const ViewerFilterResult r =
      add_viewer_filters(driver, table, b.filters, pids_of({100, 4096, 4097, 4098}), 0);
  EXPECT_TRUE(r.refused);
  EXPECT_EQ(r.pid, 4097);
  EXPECT_EQ(r.installed, 1);
  // 100 had its filter before: it stays.
  EXPECT_THAT(fake().calls,
              ElementsAre("SetFilter(4096, 2, 1)", "SetFilter(4097, 2, 1)", "DelFilter(8)"));
  EXPECT_TRUE(b.on(100));
  EXPECT_FALSE(b.on(4096));
  EXPECT_FALSE(b.on(4097));
  EXPECT_EQ(b.flags.installed.load(), 1);
  EXPECT_EQ(log.messages().size(), 1U);  // only the first call's addition
}

TEST(ViewerFilters, TheWholeTransponderHasACallbackOfItsOwn) {
  const TunerDriver driver = fake_driver();
  PidTable table;
  Bank b;
  testing::LogCapture log{testing::LogThreads::several};
  add_viewer_filters(driver, table, b.filters, pids_of({17, 8192}), 0);
  ASSERT_EQ(fake().callbacks.size(), 2U);
  EXPECT_EQ(fake().callbacks[0], &one_pid);
  EXPECT_EQ(fake().callbacks[1], &every_pid);
  EXPECT_THAT(log.messages(),
              ElementsAre("Filter added for viewers: pids 17, 8192 (the whole transponder) (2 "
                          "filters for viewers)."));
}

TEST(ViewerFilters, FollowWhatIsWantedAndAllGoAtTheClose) {
  testing::LogCapture log{testing::LogThreads::several};
  const TunerDriver driver = fake_driver();
  PidTable table;
  Bank b;
  set_viewer_filters(driver, table, b.filters, pids_of({17, 18}), 0);
  fake().calls.clear();
  fake().results["SetFilter(20, 2, 1)"] = 0;
  set_viewer_filters(driver, table, b.filters, pids_of({18, 19, 20}), 2000);
  // The removal first; a refusal costs only its own PID, in a line.
  EXPECT_THAT(fake().calls,
              ElementsAre("DelFilter(7)", "SetFilter(19, 2, 1)", "SetFilter(20, 2, 1)"));
  EXPECT_FALSE(b.on(17));
  EXPECT_TRUE(b.on(19));
  EXPECT_FALSE(b.on(20));
  const std::vector<std::string> m = log.messages();
  EXPECT_THAT(std::vector<std::string>(m.begin() + 1, m.end()),
              ElementsAre("Filter removed for viewers: pid 17, asked for by none in 5 s (1 filter "
                          "for viewers).",
                          "Filter added for viewers: pid 19 (2 filters for viewers).",
                          "Filter for viewers not added: SetFilter failed for pid 20 with 2 "
                          "filters for viewers installed; their viewers go without them."));
  // Lines of one kind come at most one a second, with those left out.
  fake().calls.clear();
  set_viewer_filters(driver, table, b.filters, pids_of({18, 19}), 2100);
  set_viewer_filters(driver, table, b.filters, pids_of({18, 19, 21}), 2200);
  set_viewer_filters(driver, table, b.filters, pids_of({18, 19}), 3100);
  set_viewer_filters(driver, table, b.filters, pids_of({18, 19, 22}), 3300);
  EXPECT_THAT(fake().calls,
              ElementsAre("SetFilter(21, 2, 1)", "DelFilter(10)", "SetFilter(22, 2, 1)"));
  EXPECT_EQ(log.messages().back(),
            "Filter added for viewers: pid 22 (3 filters for viewers) (1 more like it left out).");
  fake().calls.clear();
  const uint64_t closings = b.flags.closings.load();
  close_viewer_filters(driver, b.filters);
  EXPECT_THAT(fake().calls, ElementsAre("DelFilter(8)", "DelFilter(9)", "DelFilter(11)"));
  EXPECT_EQ(b.flags.installed.load(), 0);
  EXPECT_FALSE(b.on(18));
  EXPECT_EQ(b.flags.closings.load(), closings + 1);
}

}  // namespace
}  // namespace tesmira::tuner_test
