// The PID table, the MAC section filter and installing and removing filters.
#include "tuner/pid_filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_driver.h"
#include "log/log_capture.h"

namespace tesmira::tuner_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<int32_t> enabled_pids(const PidTable& table) {
  std::vector<int32_t> out;
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    if (table.pid_enabled[pid] != 0) out.push_back(pid);
  }
  return out;
}

TEST(LoadPidTable, ItemsInNumberSyntax) {
  struct Case {
    const char* pids;
    bool ok;
    std::vector<int32_t> enabled;
    std::vector<std::string> warnings = {};  // after the echo
  };
  const Case cases[] = {
      {"", true, {}, {"warning: pids is empty and no service is set: nothing will be received."}},
      {"0x12 1k", true, {18, 1024}},
      {"8192", true, {8192}},
      {"0x2000 8k", true, {8192}},
      {"word", true, {0}, {"warning: pids item \"word\" read as 0"}},
      {"300 100 200", true, {100, 200, 300}},
      {"8193", false, {}, {"pids item 8193 is outside 0 to 8192."}},
      {"0x2001", false, {}, {"pids item 0x2001 (read as 8193) is outside 0 to 8192."}},
      // Counted up to the bad item, and only that one is named.
      {"5 -1 6 9000", false, {5}, {"pids item -1 is outside 0 to 8192."}},
      {"4294967295", false, {}, {"pids item 4294967295 (read as -1) is outside 0 to 8192."}},
      // Read as far as they are numbers, and the warning comes before the end.
      {"0 256 40g6 4O96",
       true,
       {0, 4, 256},
       {"warning: pids item \"40g6\" read as 0", "warning: pids item \"4O96\" read as 4"}},
      {"1 9000x 2",
       false,
       {1},
       {"warning: pids item \"9000x\" read as 9000",
        "pids item 9000x (read as 9000) is outside 0 to 8192."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pids);
    testing::LogCapture log{testing::LogThreads::several};
    PidTable table;
    table.pid_enabled[77] = 3;  // cleared first
    EXPECT_EQ(load_pid_table({{"pids", c.pids}}, table), c.ok);
    EXPECT_EQ(enabled_pids(table), c.enabled);
    std::vector<std::string> lines{std::string("** conf_list: pids=") + c.pids};
    lines.insert(lines.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(log.messages(), lines);
  }
}

// With a service to follow, its own PIDs come later: an empty list is no mistake.
TEST(LoadPidTable, EmptyWithAServiceSaysNothing) {
  testing::LogCapture log{testing::LogThreads::several};
  PidTable table;
  ASSERT_TRUE(load_pid_table({{"service", "2176"}}, table));
  EXPECT_THAT(log.messages(), ElementsAre("** conf_list: pids="));
}

TEST(LoadPidTable, CountsAndSaturatesAt255) {
  std::string twice = "18 18 20";
  std::string many;
  for (int i = 0; i < 300; ++i) many += "256 ";
  testing::LogCapture log{testing::LogThreads::several};
  PidTable table;
  ASSERT_TRUE(load_pid_table({{"pids", twice}}, table));
  EXPECT_EQ(table.pid_enabled[18], 2);
  EXPECT_EQ(table.pid_enabled[20], 1);
  ASSERT_TRUE(load_pid_table({{"pids", many}}, table));
  EXPECT_EQ(table.pid_enabled[256], 255);
  EXPECT_EQ(table.pid_enabled[18], 0);
}

struct MacCase {
  const char* text;
  // data byte per section byte; mask 0xFF where listed in `matched`.
  std::vector<std::pair<int, int>> matched;
};

TEST(MacFilter, PairsGoToTheirSectionBytes) {
  const MacCase cases[] = {
      {"", {{0, 0x3E}}},
      {"0123456789AB",
       {{0, 0x3E}, {11, 0x01}, {10, 0x23}, {9, 0x45}, {8, 0x67}, {4, 0x89}, {3, 0xAB}}},
      {"0123456789ab",
       {{0, 0x3E}, {11, 0x01}, {10, 0x23}, {9, 0x45}, {8, 0x67}, {4, 0x89}, {3, 0xab}}},
      {"0123456789??", {{0, 0x3E}, {11, 0x01}, {10, 0x23}, {9, 0x45}, {8, 0x67}, {4, 0x89}}},
      {"??ff", {{0, 0x3E}, {10, 0xFF}}},
      {"0123456789ABC",  // the odd 13th character is ignored
       {{0, 0x3E}, {11, 0x01}, {10, 0x23}, {9, 0x45}, {8, 0x67}, {4, 0x89}, {3, 0xAB}}},
      {"0123456789ABCDEF",  // pairs after the sixth are ignored
       {{0, 0x3E}, {11, 0x01}, {10, 0x23}, {9, 0x45}, {8, 0x67}, {4, 0x89}, {3, 0xAB}}},
      {"f", {{0, 0x3E}}},
      // parse_hex takes the leading digits of a pair: "fg" 15, "g1" and "?1" 0.
      {"fgg1?1", {{0, 0x3E}, {11, 0x0F}, {10, 0x00}, {9, 0x00}}},
  };
  for (const MacCase& c : cases) {
    SCOPED_TRACE(c.text);
    MacFilter f = build_mac_filter(c.text);
    std::array<uint8_t, kMacFilterBytes> data{};
    std::array<uint8_t, kMacFilterBytes> mask{};
    for (auto [index, value] : c.matched) {
      data[index] = static_cast<uint8_t>(value);
      mask[index] = 0xFF;
    }
    EXPECT_EQ(f.data, data);
    EXPECT_EQ(f.mask, mask);
  }
}

class FiltersTest : public ::testing::Test {
 protected:
  FiltersTest() {
    reset_fake();
    driver_.handle = fake_loader().load("fake");
    EXPECT_EQ(lookup_entry_points(driver_, fake_loader()), 0);
    fake().calls.clear();
  }

  void enable(std::initializer_list<int32_t> pids) {
    for (int32_t pid : pids) table_.pid_enabled[pid] = 1;
  }

  static void ts_callback(uint8_t*, int32_t) {}
  static void section_callback(uint8_t*, int32_t) {}

  testing::LogCapture log_{testing::LogThreads::several};
  TunerDriver driver_;
  PidTable table_;
  MacFilter mac_;
  FilterCallbacks callbacks_{ts_callback, section_callback};
};

TEST_F(FiltersTest, TransportFiltersInAscendingOrderAndRemovedAgain) {
  enable({8192, 18, 0, 1024});
  ASSERT_EQ(install_filters(driver_, table_, {}, callbacks_, mac_), 0);
  EXPECT_THAT(fake().calls, ElementsAre("SetFilter(0, 2, 1)", "SetFilter(18, 2, 1)",
                                        "SetFilter(1024, 2, 1)", "SetFilter(8192, 2, 1)"));
  for (DataCallback cb : fake().callbacks) EXPECT_EQ(cb, &ts_callback);
  EXPECT_EQ(table_.pid_filter[0], 7);
  EXPECT_EQ(table_.pid_filter[8192], 10);
  EXPECT_THAT(log_.messages(), ElementsAre("** conf_int: ss1=0"));

  fake().calls.clear();
  remove_filters(driver_, table_);
  EXPECT_THAT(fake().calls,
              ElementsAre("DelFilter(7)", "DelFilter(8)", "DelFilter(9)", "DelFilter(10)"));
}

TEST_F(FiltersTest, NoPidsNoFilters) {
  ASSERT_EQ(install_filters(driver_, table_, {}, callbacks_, mac_), 0);
  remove_filters(driver_, table_);
  EXPECT_THAT(fake().calls, IsEmpty());
}

TEST_F(FiltersTest, PidListed256TimesKeepsItsFilter) {
  std::string pids;
  for (int i = 0; i < 256; ++i) pids += "300 ";
  ASSERT_TRUE(load_pid_table({{"pids", pids}}, table_));
  ASSERT_EQ(install_filters(driver_, table_, {}, callbacks_, mac_), 0);
  EXPECT_THAT(fake().calls, ElementsAre("SetFilter(300, 2, 1)"));
}

TEST_F(FiltersTest, SetFilterRefusalStopsAndKeepsEarlierFilters) {
  enable({5, 6, 7});
  fake().results["SetFilter(6, 2, 1)"] = 0;
  EXPECT_NE(install_filters(driver_, table_, {}, callbacks_, mac_), 0);
  EXPECT_THAT(fake().calls, ElementsAre("SetFilter(5, 2, 1)", "SetFilter(6, 2, 1)"));
  EXPECT_THAT(log_.messages(), ElementsAre("** conf_int: ss1=0", "SetFilter(pid=6) failed."));

  // Removal walks every enabled PID with the number last stored for it.
  fake().calls.clear();
  fake().results["DelFilter(0)"] = 0;
  log_.clear();
  remove_filters(driver_, table_);
  EXPECT_THAT(fake().calls, ElementsAre("DelFilter(7)", "DelFilter(0)", "DelFilter(0)"));
  EXPECT_THAT(log_.messages(), ElementsAre("DelFilter(pid=6, flt_n=0) failed.",
                                           "DelFilter(pid=7, flt_n=0) failed."));
}

TEST_F(FiltersTest, SectionModeUsesTheMacFilter) {
  enable({300, 100});
  SettingsStore store{{"ss1", "1"}, {"ss1_mac_filter", "0123456789??"}};
  ASSERT_EQ(install_filters(driver_, table_, store, callbacks_, mac_), 0);
  EXPECT_THAT(fake().calls, ElementsAre("SetBitFilter(100, 12)", "SetBitFilter(300, 12)"));
  for (DataCallback cb : fake().callbacks) EXPECT_EQ(cb, &section_callback);
  EXPECT_EQ(fake().bit_data, build_mac_filter("0123456789??").data);
  EXPECT_EQ(fake().bit_mask, build_mac_filter("0123456789??").mask);
  EXPECT_THAT(log_.messages(),
              ElementsAre("** conf_int: ss1=1", "** conf_string: ss1_mac_filter=0123456789??"));
}

TEST_F(FiltersTest, SetBitFilterRefusal) {
  enable({100, 200});
  fake().results["SetBitFilter"] = 0;
  EXPECT_NE(install_filters(driver_, table_, {{"ss1", "-1"}}, callbacks_, mac_), 0);
  EXPECT_THAT(fake().calls, ElementsAre("SetBitFilter(100, 12)"));
  EXPECT_THAT(log_.messages(), ElementsAre("** conf_int: ss1=-1", "** conf_string: ss1_mac_filter=",
                                           "SetBitFilter(pid=100) failed."));
}

TEST_F(FiltersTest, RemovalGoesOnAfterARefusal) {
  enable({1, 2, 3});
  ASSERT_EQ(install_filters(driver_, table_, {}, callbacks_, mac_), 0);
  fake().calls.clear();
  log_.clear();
  fake().results["DelFilter(8)"] = 0;
  remove_filters(driver_, table_);
  EXPECT_THAT(fake().calls, ElementsAre("DelFilter(7)", "DelFilter(8)", "DelFilter(9)"));
  EXPECT_THAT(log_.messages(), ElementsAre("DelFilter(pid=2, flt_n=8) failed."));
}

TEST_F(FiltersTest, NothingRemovedWithoutDelFilter) {
  enable({1});
  driver_.DelFilter = nullptr;
  remove_filters(driver_, table_);
  EXPECT_THAT(fake().calls, IsEmpty());
}

}  // namespace
}  // namespace tesmira::tuner_test
