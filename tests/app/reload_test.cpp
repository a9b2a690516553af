// What a reload makes of the running settings and the new ones: which
// changes apply at once, which through the tuner and which wait for a
// restart; and the store that then runs.
#include "app/reload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_capture.h"

namespace tesmira {
namespace {

using Keys = std::vector<std::string>;
using Echoes = std::vector<LookupEcho>;

// The lookups of a running program with their values. inbuffer_size is there twice because
// start-up looks it up twice; a change to it must still be reported once, as the port_and_buffer
// case expects.
const Echoes kRunning = {{"priority", "1"},
                         {"refresh", "1"},
                         {"pids", "256"},
                         {"listen_port", "801"},
                         {"inbuffer_size", "20000000"},
                         {"inbuffer_size", "20000000"},
                         {"tuner", "11778000 V 27500000 3/4"},
                         {"diseqc", "POSITION_B"},
                         {"show_signal_info", "0"}};

// Works on its own copy, so kRunning stays as it is. It replaces the value in every echo of the
// key, both of them for inbuffer_size; a key that is not in the list changes nothing.
Echoes with(Echoes echoes, const std::string& key, const std::string& value) {
  for (LookupEcho& e : echoes) {
    if (e.key == key) e.value = value;
  }
  return echoes;
}

// Stands for a key that the new settings no longer cause to be looked up, which is different from
// one with an empty value.
Echoes without(Echoes echoes, const std::string& key) {
  std::erase_if(echoes, [&](const LookupEcho& e) { return e.key == key; });
  return echoes;
}

// The three lists hold the keys expected in each group, in order. `pids` is an extra flag: a
// changed pids key is listed under `tuner` and sets it as well.
struct ChangeCase {
  const char* name;
  Echoes fresh;
  Keys live, tuner, restart;
  bool pids;
};

// GoogleTest finds this overload by the type's namespace and prints the case's name in place of
// its raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ReloadChangesTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ReloadChangesTest, SortsEachChangedKeyByHowItApplies) {
  const ChangeCase& c = GetParam();
  const ReloadChanges changes = reload_changes(kRunning, c.fresh);
  EXPECT_EQ(changes.live, c.live);
  EXPECT_EQ(changes.tuner, c.tuner);
  EXPECT_EQ(changes.restart, c.restart);
  EXPECT_EQ(changes.pids, c.pids);
  // empty() must agree with the three lists. The pids flag needs no part in this, since it is set
  // only together with an entry in `tuner`.
  EXPECT_EQ(changes.empty(), c.live.empty() && c.tuner.empty() && c.restart.empty());
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReloadChangesTest,
    ::testing::Values(
        ChangeCase{"unchanged", kRunning, {}, {}, {}, false},
        ChangeCase{"status_period", with(kRunning, "refresh", "5"), {"refresh"}, {}, {}, false},
        ChangeCase{"signal_report",
                   with(kRunning, "show_signal_info", "1"),
                   {"show_signal_info"},
                   {},
                   {},
                   false},
        ChangeCase{"channel",
                   with(kRunning, "tuner", "12188000 H 27500000 5/6"),
                   {},
                   {"tuner"},
                   {},
                   false},
        ChangeCase{"pids", with(kRunning, "pids", "256 257"), {}, {"pids"}, {}, true},
        // A channel gone: its diseqc words are no longer looked up.
        ChangeCase{"diseqc_no_longer_read",
                   without(with(kRunning, "tuner", ""), "diseqc"),
                   {},
                   {"tuner", "diseqc"},
                   {},
                   false},
        ChangeCase{"port_and_buffer",
                   with(with(kRunning, "listen_port", "802"), "inbuffer_size", "1000"),
                   {},
                   {},
                   {"listen_port", "inbuffer_size"},
                   false},
        ChangeCase{"priority_and_channel",
                   with(with(kRunning, "priority", "0"), "tuner", "12188000 H 27500000 5/6"),
                   {},
                   {"tuner"},
                   {"priority"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys that need a restart keep what runs, present or absent; every
// other key is the new file's.
TEST(ReloadKind, TheViewersPortTakesItsSettingsOnlyAtAStart) {
  for (const char* key : {"http_port", "http_max_clients", "http_max_lag", "http_allow"}) {
    EXPECT_EQ(reload_kind(key), ReloadKind::restart) << key;
  }
}

// An output opens its socket once: a changed line waits for a restart, and
// the running line stays in the store, present or absent.
TEST(ReloadKind, TheOutputsTakeTheirLinesOnlyAtAStart) {
  // The first and last numbers and one between; output17 below is past the range and is treated
  // like an ordinary key.
  for (const char* key : {"output1", "output9", "output16"}) {
    EXPECT_EQ(reload_kind(key), ReloadKind::restart) << key;
  }
  EXPECT_EQ(reload_kind("output17"), ReloadKind::live);
  const SettingsStore running{{"output1", "239.1.1.1:5000"}, {"refresh", "1"}};
  const SettingsStore fresh{{"output1", "239.1.1.9:5000"}, {"output2", "239.1.1.2:5000"}};
  // output1 keeps its running address, output2 is left out because it was not running, and refresh
  // is gone because the new file does not have it.
  EXPECT_EQ(keep_restart_keys(fresh, running), (SettingsStore{{"output1", "239.1.1.1:5000"}}));
}

TEST(KeepRestartKeys, TheRunningValuesOfTheRestartKeysStay) {
  const SettingsStore running{{"priority", "2"}, {"tuner", "1 V 2 3"}, {"refresh", "1"}};
  const SettingsStore fresh{{"listen_port", "802"}, {"tuner", "4 H 5 6"}, {"refresh", "9"}};
  // priority is missing from the new file but comes back with its running value 2, while the new
  // listen_port is left out as it was not set before. tuner and refresh are not restart keys and
  // take the new values.
  EXPECT_EQ(keep_restart_keys(fresh, running),
            (SettingsStore{{"priority", "2"}, {"tuner", "4 H 5 6"}, {"refresh", "9"}}));
}

// Every lookup in start-up's order, each echoed once (inbuffer_size twice,
// as at start-up), and the first fault; the driver is not involved.
TEST(ReadEverySetting, EchoesStartUpsLookupsAndNamesTheFirstFault) {
  testing::LogCapture log;
  EXPECT_EQ(read_every_setting({{"tuner", "11778000 V 27500000 3/4"}}), "");
  const std::vector<std::string> m = log.messages();
  const std::vector<std::string> keys = {"** conf_int: priority=1",
                                         "** conf_int: refresh=1",
                                         "** conf_string: metrics_file=",
                                         "** conf_string: status_file=",
                                         "** conf_list: pids=",
                                         "** conf_int: pump_buffer=500",
                                         "** conf_int: listen_port=801",
                                         "** conf_int: inbuffer_size=20000000",
                                         "** conf_string: kelvane=kelvane.dll",
                                         "** conf_list: diseqc=",
                                         "** conf_int: diseqc12=-1",
                                         "** conf_string: service=",
                                         "** conf_int: processor=-1"};
  // Each search starts from where the last key was found, so the keys must appear in this order,
  // though other lines may lie between them. The position is not moved past a match, which works
  // because the listed keys all differ.
  auto at = m.begin();
  for (const std::string& key : keys) {
    at = std::find(at, m.end(), key);
    ASSERT_NE(at, m.end()) << key;
  }
  // Counted over the whole log, as the ordered search above would be content with one.
  EXPECT_EQ(std::count(m.begin(), m.end(), "** conf_int: inbuffer_size=20000000"), 2);

  // Clears the first reading's lines, so that the last message checked below belongs to the
  // second.
  log.clear();
  // 8193 is just past the last PID entry, and lnb has two values where its default has three. Only
  // the pids fault is returned.
  EXPECT_EQ(read_every_setting({{"pids", "8193"}, {"lnb", "1 2"}}),
            "a pids item is outside 0 to 8192");
  // A fault does not cut the reading short: processor, the last lookup, is still made.
  EXPECT_EQ(log.messages().back(), "** conf_int: processor=-1");
}

}  // namespace
}  // namespace tesmira
