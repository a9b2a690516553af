// The service's filters beside those of pids, and the service number's syntax.
#include "tuner/service_filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "log/log_capture.h"
#include "tuner/service.h"

namespace tesmira::tuner_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ReadServiceNumber, AllNumberAndAProgrammeNumber) {
  struct Case {
    const char* text;
    std::optional<int32_t> number;
  };
  const Case cases[] = {
      {"1", 1},
      {"0x880", 0x880},
      {"65535", 65535},
      {"2k", 2048},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      // Past 32 bits: no wrap-around to a programme number.
      {"4294967297", std::nullopt},
      {"-4294967295", std::nullopt},
      {"0x100000001", std::nullopt},
      {"4194305k", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"64k", std::nullopt},
      {"63k", 64512},
      {"-1", std::nullopt},
      {"12x", std::nullopt},
      {"0x", std::nullopt},
      {"0X10", std::nullopt},
      {"+5", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_service_number(c.text), c.number);
  }
}

ServiceUpdate adding(std::vector<int32_t> add, std::vector<int32_t> remove = {}) {
  ServiceUpdate u;
  u.add = std::move(add);
  u.remove = std::move(remove);
  return u;
}

TEST(ServiceFilters, OnlyWhatThePidsFiltersDoNotDeliverGetsAFilter) {
  struct Case {
    const char* name;
    std::vector<int32_t> pids;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"none in pids", {}, {"SetFilter(0, 2, 1)", "SetFilter(256, 2, 1)", "SetFilter(4096, 2, 1)"}},
      {"PID 0 and a stream in pids", {0, 256}, {"SetFilter(4096, 2, 1)"}},
      {"every packet", {8192}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TunerDriver driver = fake_driver();
    PidTable table;
    for (const int32_t pid : c.pids) table.pid_enabled[static_cast<std::size_t>(pid)] = 1;
    ServiceFilters filters;
    add_service_filter(driver, table, filters, nullptr, 0, 0);
    apply_service_filters(driver, table, filters, nullptr, adding({256, 4096}), 0);
    EXPECT_EQ(fake().calls, c.calls);
    fake().calls.clear();
    remove_service_filters(driver, filters, 0);
    // Removed in ascending order, each by the number the driver gave it.
    std::vector<std::string> removed;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      removed.push_back("DelFilter(" + std::to_string(7 + i) + ")");
    }
    EXPECT_EQ(fake().calls, removed);
  }
}

TEST(ServiceFilters, RemovalsComeBeforeAdditionsAndARefusalIsSaid) {
  testing::LogCapture log{testing::LogThreads::several};
  const TunerDriver driver = fake_driver();
  fake().results["SetFilter(257, 2, 1)"] = 0;
  PidTable table;
  ServiceFilters filters;
  apply_service_filters(driver, table, filters, nullptr, adding({256, 257}), 0);
  fake().calls.clear();
  fake().results["DelFilter(7)"] = 0;
  apply_service_filters(driver, table, filters, nullptr, adding({258}, {256, 257}), 0);
  // 257 never had a filter: nothing to remove.
  EXPECT_THAT(fake().calls, ElementsAre("DelFilter(7)", "SetFilter(258, 2, 1)"));
  EXPECT_THAT(log.messages(),
              ElementsAre("SetFilter(pid=257) failed.", "DelFilter(pid=256, flt_n=7) failed."));
  fake().calls.clear();
  remove_service_filters(driver, filters, 0);
  EXPECT_THAT(fake().calls, ElementsAre("DelFilter(8)"));
  fake().calls.clear();
  remove_service_filters(driver, filters, 0);
  EXPECT_THAT(fake().calls, IsEmpty());
}

// A driver out of filters, and tables that keep asking for new PIDs: the
// refusal line itself for the first refusal, then at most one a second, each
// followed by the count of those left out.
TEST(ServiceFilters, RefusalLinesAreBounded) {
  testing::LogCapture log{testing::LogThreads::several};
  const TunerDriver driver = fake_driver();
  PidTable table;
  ServiceFilters filters;
  for (int32_t pid = 300; pid < 330; ++pid)
    fake().results["SetFilter(" + std::to_string(pid) + ", 2, 1)"] = 0;
  // Ten refusals every 100 ms for 1.5 s.
  for (int64_t now = 0; now < 1500; now += 100) {
    for (int32_t pid = 300; pid < 310; ++pid) {
      add_service_filter(driver, table, filters, nullptr,
                         pid + static_cast<int32_t>(now / 100 % 2) * 10, now);
    }
  }
  EXPECT_EQ(fake().calls.size(), 150U);
  EXPECT_THAT(log.messages(),
              ElementsAre("SetFilter(pid=300) failed.", "SetFilter(pid=300) failed.",
                          "99 more SetFilter refusals for the service's filters since the last "
                          "one logged."));
}

// The tables' mailbox, full while its reader lags: what it drops is said,
// at most once a second, with the count since the last line.
TEST(ServiceSession, TableDropsAreSaidBounded) {
  testing::LogCapture log{testing::LogThreads::several};
  PsiMailbox box;
  ASSERT_TRUE(box.create());
  ServiceSession session;
  ASSERT_TRUE(session.lock.create());
  session.mailbox = &box;
  session.follower.emplace(2176);
  box.open(PsiReader::start);
  std::array<uint8_t, kPacketBytes> pat{};
  pat[0] = kSyncByte;
  const auto offer = [&](int n) {
    for (int i = 0; i < n; ++i) box.offer(pat.data(), kPacketBytes);
  };
  offer(kPsiMailboxPackets + 40);
  report_table_drops(session, 0);
  offer(5);
  report_table_drops(session, 500);
  report_table_drops(session, 999);
  report_table_drops(session, 1000);
  report_table_drops(session, 5000);  // none since
  const std::string text =
      " packets of its tables dropped since the last report: they came faster than they were "
      "read, so a change of the tables is seen at a later repetition.";
  EXPECT_THAT(log.messages(), ElementsAre("service 2176: 40" + text, "service 2176: 5" + text));
}

}  // namespace
}  // namespace tesmira::tuner_test
