/*
 * Checks how the viewer settings are read from a store of text values: which lookups are echoed
 * and in what order, how numbers are held in range, and whom the allow list lets in. Outside the
 * prefix test, a case fills a store, calls read_viewer_settings under a LogCapture, then compares
 * the returned values with the logged lines. Prefixes are tested by themselves through
 * parse_ipv4_prefix, while address_allowed tries the finished list with sample addresses.
 */
#include "server/viewer_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_capture.h"
#include "platform/socket.h"

namespace tesmira {
namespace {

TEST(ViewerSettings, OffByDefaultWithOneEchoLine) {
  // 65536 is 0x10000, so its low 16 bits are 0 and it turns the port off just as "0" does.
  for (const char* off : {"0", "65536"}) {  // the low 16 bits count
    SCOPED_TRACE(off);
    testing::LogCapture log;
    const ViewerSettings s = read_viewer_settings({{"http_port", off}, {"http_max_clients", "5"}});
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"** conf_int: http_port=" + std::string(off)});
    // The store says 5, yet the default stays: with the port at 0 the other keys are not looked
    // up, which is also why one echo line is expected.
    EXPECT_EQ(s.http_max_clients, 16);
  }
  testing::LogCapture log;
  EXPECT_EQ(read_viewer_settings({}).http_port, 0);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"** conf_int: http_port=0"});
}

TEST(ViewerSettings, LooksUpTheRestInOrderAndHoldsThemInRange) {
  struct Case {
    const char* clients;
    const char* lag;
    int32_t want_clients;
    int32_t want_lag;
    std::vector<std::string> warnings = {};
  };
  // A null text leaves the key out of the store, so the default applies. The other rows sit on the
  // ends of the ranges or outside them.
  const std::vector<Case> cases = {
      {nullptr, nullptr, 16, 8388608, {}},
      {"1", "65536", 1, 65536, {}},
      {"1000", "1073741824", 1000, 1073741824, {}},
      {"0",
       "65535",
       1,
       65536,
       {"warning: http_max_clients 0 is outside 1 to 1000; 1 is used",
        "warning: http_max_lag 65535 is outside 65536 to 1073741824; 65536 is used"}},
      {"1001",
       "-1",
       1000,
       65536,
       {"warning: http_max_clients 1001 is outside 1 to 1000; 1000 is used",
        "warning: http_max_lag -1 is outside 65536 to 1073741824; 65536 is used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_clients);
    SettingsStore store = {{"http_port", "8080"}};
    if (c.clients != nullptr) store["http_max_clients"] = c.clients;
    if (c.lag != nullptr) store["http_max_lag"] = c.lag;
    testing::LogCapture log;
    const ViewerSettings s = read_viewer_settings(store);
    EXPECT_EQ(s.http_port, 8080);
    EXPECT_EQ(s.http_max_clients, c.want_clients);
    EXPECT_EQ(s.http_max_lag, c.want_lag);
    EXPECT_TRUE(s.http_allow.everyone);
    std::vector<std::string> echoes;
    std::vector<std::string> warnings;
    // The lines are parted by their "** " prefix, so order is checked among echoes and among
    // warnings, but not between the two.
    for (const std::string& m : log.messages())
      (m.rfind("** ", 0) == 0 ? echoes : warnings).push_back(m);
    // An echo carries the value before it is held in range: clients "0" is echoed as 0 although 1
    // is used.
    EXPECT_EQ(echoes,
              (std::vector<std::string>{
                  "** conf_int: http_port=8080",
                  "** conf_int: http_max_clients=" + std::string(c.clients ? c.clients : "16"),
                  "** conf_int: http_max_lag=" + std::string(c.lag ? c.lag : "8388608"),
                  "** conf_list: http_allow="}));
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(ViewerSettings, AddressesAndPrefixes) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t address = 0;
    int32_t bits = 0;
  };
  const std::vector<Case> cases = {
      {"192.168.1.20", true, 0xC0A80114, 32},
      {"192.168.1.0/24", true, 0xC0A80100, 24},
      {"192.168.1.77/24", true, 0xC0A80100, 24},  // the host bits do not count
      {"0.0.0.0/0", true, 0, 0},
      {"255.255.255.255/32", true, 0xFFFFFFFF, 32},
      {"10.0.0.0/8", true, 0x0A000000, 8},
      {"", false},
      {"10.0.0", false},
      {"10.0.0.0.1", false},
      {"10.0.0.256", false},
      {"010.0.0.1", false},  // read as octal by some tools: refused
      {"10.0.0.1/33", false},
      {"10.0.0.1/", false},
      {"10.0.0.1/08", false},
      {"10..0.1", false},
      {"+1.2.3.4", false},
      {"localhost", false},
      {"1.2.3.4 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Ipv4Prefix> p = parse_ipv4_prefix(c.text);
    // A mismatch must end the test here, because p is dereferenced below and holds nothing for
    // refused text.
    ASSERT_EQ(p.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(p->address, c.address);
    EXPECT_EQ(p->bits, c.bits);
  }
}

TEST(ViewerSettings, TheAllowListLetsInItsAddressesOnly) {
  struct Case {
    const char* allow;  // nullptr: not set
    std::vector<std::string> in;
    std::vector<std::string> out;
    int warnings;
  };
  // Spaces, commas or both part the items. The last row expects 3 warnings: one for each bad item
  // and one because no item is left.
  const std::vector<Case> cases = {
      {nullptr, {"127.0.0.1", "8.8.8.8"}, {}, 0},
      {"127.0.0.1 192.168.1.0/24,10.0.0.0/8",
       {"127.0.0.1", "192.168.1.0", "192.168.1.255", "10.200.3.4"},
       {"127.0.0.2", "192.168.2.1", "11.0.0.1"},
       0},
      {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {}, 0},
      // A bad item is left out; the others still count.
      {"lan, 127.0.0.1", {"127.0.0.1"}, {"192.168.1.2"}, 1},
      // Nothing usable: nobody, never everyone.
      {"lan 10.0.0.1/40", {}, {"127.0.0.1", "10.0.0.1"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow ? c.allow : "(not set)");
    SettingsStore store = {{"http_port", "8080"}};
    if (c.allow != nullptr) store["http_allow"] = c.allow;
    testing::LogCapture log;
    const AllowList list = read_viewer_settings(store).http_allow;
    int warnings = 0;
    for (const std::string& m : log.messages()) warnings += m.rfind("warning: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(warnings, c.warnings);
    for (const std::string& a : c.in)
      EXPECT_TRUE(address_allowed(list, platform::parse_ipv4(a.c_str()))) << a;
    for (const std::string& a : c.out)
      EXPECT_FALSE(address_allowed(list, platform::parse_ipv4(a.c_str()))) << a;
  }
  testing::LogCapture log;
  read_viewer_settings({{"http_port", "1"}, {"http_allow", "lan"}});
  const std::vector<std::string> m = log.messages();
  // The echoes of port, clients, lag and allow list fill m[0] to m[3]; a shorter log must stop the
  // test before m[4] and m[5] are read.
  ASSERT_EQ(m.size(), 6U);
  EXPECT_EQ(m[4],
            "warning: http_allow item \"lan\" is neither an IPv4 address nor a prefix such as "
            "192.168.1.0/24; it is left out");
  EXPECT_EQ(m[5], "warning: http_allow names no address that can be used: no viewer may connect");
}

}  // namespace
}  // namespace tesmira
