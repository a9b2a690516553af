// What a reload of the settings rests on: lookups that note what they echo
// (and can keep quiet), and a program store that a replacement never changes
// under a reader.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log/log_capture.h"
#include "settings/settings.h"

namespace tesmira {

void PrintTo(const LookupEcho& e, std::ostream* os) { *os << e.key << "=" << e.value; }

namespace {

using testing::LogCapture;

// Each kind of lookup notes its key and the text after its "="; a quiet
// record writes no line at all, not even a warning, and an outer record
// takes the lookups again once an inner one ends.
TEST(LookupRecord, NotesEveryEchoAndAQuietOneWritesNothing) {
  const SettingsStore store{{"refresh", "5x"}, {"lnb", "1,2 3"}, {"kelvane", "a.so"}};
  LogCapture log;
  LookupRecord outer(false);
  {
    LookupRecord quiet(true);
    EXPECT_EQ(conf_int(store, "refresh", 1), 5);
    EXPECT_EQ(conf_list(store, "lnb", "").size(), 3U);
    EXPECT_EQ(conf_string(store, "kelvane", "kelvane.dll"), "a.so");
    EXPECT_EQ(conf_int(store, "listen_port", 801), 801);
    EXPECT_EQ(read_number_item("pids", "12z"), 12);
    EXPECT_EQ(
        quiet.echoes(),
        (std::vector<LookupEcho>{
            {"refresh", "5"}, {"lnb", "1 2 3"}, {"kelvane", "a.so"}, {"listen_port", "801"}}));
  }
  EXPECT_TRUE(log.messages().empty());
  conf_int(store, "refresh", 1);
  EXPECT_EQ(outer.echoes(), (std::vector<LookupEcho>{{"refresh", "5"}}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"** conf_int: refresh=5",
                                                      "warning: refresh value \"5x\" read as 5"}));
}

// A snapshot stays what it was when another store replaces the program's,
// while readers on other threads keep taking snapshots and looking up.
TEST(SettingsSnapshot, AReplacementNeverChangesAStoreUnderAReader) {
  settings_replace_store({{"refresh", "1"}});
  const SettingsSnapshot first = settings_snapshot();
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  readers.reserve(2);
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const SettingsSnapshot s = settings_snapshot();
        const auto it = s->find("refresh");
        if (it == s->end() || (it->second != "1" && it->second != "2")) wrong.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    ASSERT_TRUE(settings_replace({{"refresh", round % 2 == 0 ? "2" : "1"}}));
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(first->at("refresh"), "1");
  settings_replace_store({});
}

}  // namespace
}  // namespace tesmira
