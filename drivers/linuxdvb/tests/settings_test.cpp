#include "linuxdvb/src/settings.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "common/keyvalue.h"
#include "linuxdvb/src/kernel_api.h"

namespace kldvb {
namespace {

TEST(LinuxDvbSettings, DefaultsWithoutFile) {
  Settings s;
  EXPECT_EQ(parse_settings("", "x", s), "");
  EXPECT_EQ(s.adapter, 0);
  EXPECT_EQ(s.frontend, 0);
  EXPECT_EQ(s.demux, 0);
  EXPECT_EQ(s.pause_after_voltage_ms, 15);
  EXPECT_EQ(s.pause_after_command_ms, 15);
  EXPECT_EQ(s.pause_after_burst_ms, 15);
  // A second of a 10 MB/s transponder fits.
  EXPECT_GE(s.buffer_size, 10000000);
  EXPECT_EQ(s.unicable.standard, UnicableStandard::none);
  EXPECT_FALSE(s.dvbs2.stream_id);
  EXPECT_FALSE(s.dvbs2.pls_gold);
  EXPECT_EQ(s.dvbs2.rolloff, ROLLOFF_AUTO);
  EXPECT_EQ(s.dvbs2.pilot, PILOT_AUTO);
  EXPECT_FALSE(s.high_lnb_voltage);
  EXPECT_FALSE(s.keep_lnb_power);
}

TEST(LinuxDvbSettings, ReadsEveryKey) {
  Settings s;
  EXPECT_EQ(parse_settings("# card two\nadapter = 2\nfrontend=1\n  demux = 3  \r\n; old\n"
                           "pause_after_voltage_ms = 20\npause_after_command_ms = 0\n"
                           "pause_after_burst_ms = 25\nlock_timeout_ms = 500\n"
                           "buffer_size = 20000000\n",
                           "card.conf", s),
            "");
  EXPECT_EQ(s.adapter, 2);
  EXPECT_EQ(s.frontend, 1);
  EXPECT_EQ(s.demux, 3);
  EXPECT_EQ(s.pause_after_voltage_ms, 20);
  EXPECT_EQ(s.pause_after_command_ms, 0);
  EXPECT_EQ(s.pause_after_burst_ms, 25);
  EXPECT_EQ(s.lock_timeout_ms, 500);
  EXPECT_EQ(s.buffer_size, 20000000);
}

TEST(LinuxDvbSettings, ReadsSingleCableAndDvbs2Keys) {
  using U = UnicableSettings;
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in reading order
  struct Case {
    const char* text;
    U unicable;
    std::optional<uint8_t> stream_id;
    std::optional<uint32_t> pls_gold;
    uint32_t rolloff, pilot;
    bool high_voltage, keep_power;
  } cases[] = {
      {"unicable = en50494\nunicable_user_band = 7\nunicable_frequency_mhz = 2096\n"
       "unicable_position = B\nunicable_pin = 42\n",
       {UnicableStandard::en50494, 7, 2096, 1, 42},
       std::nullopt,
       std::nullopt,
       ROLLOFF_AUTO,
       PILOT_AUTO,
       false,
       false},
      // Any order; words in any case; position A and no PIN by default.
      {"unicable_frequency_mhz = 1210\nunicable_user_band = 0\nunicable = EN50494\n",
       {UnicableStandard::en50494, 0, 1210, 0, std::nullopt},
       std::nullopt,
       std::nullopt,
       ROLLOFF_AUTO,
       PILOT_AUTO,
       false,
       false},
      {"unicable = en50607\nunicable_user_band = 31\nunicable_frequency_mhz = 950\n"
       "unicable_position = 63\nunicable_pin = 0\n",
       {UnicableStandard::en50607, 31, 950, 63, 0},
       std::nullopt,
       std::nullopt,
       ROLLOFF_AUTO,
       PILOT_AUTO,
       false,
       false},
      // "none" sets the single cable aside and keeps its lines.
      {"unicable = none\nunicable_user_band = 3\nunicable_frequency_mhz = 1400\n",
       {UnicableStandard::none, 3, 1400, 0, std::nullopt},
       std::nullopt,
       std::nullopt,
       ROLLOFF_AUTO,
       PILOT_AUTO,
       false,
       false},
      // A root code becomes its gold code (16416 is gold 131070).
      {"stream_id = 5\npls_mode = root\npls_code = 16416\nrolloff = 20\npilot = on\n",
       {},
       5,
       131070,
       ROLLOFF_20,
       PILOT_ON,
       false,
       false},
      {"stream_id = 255\npls_code = 262142\nrolloff = 35\npilot = OFF\n",
       {},
       255,
       262142,
       ROLLOFF_35,
       PILOT_OFF,
       false,
       false},
      {"pls_mode = gold\npls_code = 0\nrolloff = 25\npilot = auto\nhigh_lnb_voltage = 1\n"
       "keep_lnb_power = 1\n",
       {},
       std::nullopt,
       0,
       ROLLOFF_25,
       PILOT_AUTO,
       true,
       true},
      {"stream_id = 0\nrolloff = auto\nhigh_lnb_voltage = 0\nkeep_lnb_power = 0\n",
       {},
       0,
       std::nullopt,
       ROLLOFF_AUTO,
       PILOT_AUTO,
       false,
       false},
  };
  for (const Case& c : cases) {
    Settings s;
    ASSERT_EQ(parse_settings(c.text, "c.conf", s), "") << c.text;
    EXPECT_EQ(s.unicable.standard, c.unicable.standard) << c.text;
    EXPECT_EQ(s.unicable.user_band, c.unicable.user_band) << c.text;
    EXPECT_EQ(s.unicable.frequency_mhz, c.unicable.frequency_mhz) << c.text;
    EXPECT_EQ(s.unicable.position, c.unicable.position) << c.text;
    EXPECT_EQ(s.unicable.pin, c.unicable.pin) << c.text;
    EXPECT_EQ(s.dvbs2.stream_id, c.stream_id) << c.text;
    EXPECT_EQ(s.dvbs2.pls_gold, c.pls_gold) << c.text;
    EXPECT_EQ(s.dvbs2.rolloff, c.rolloff) << c.text;
    EXPECT_EQ(s.dvbs2.pilot, c.pilot) << c.text;
    EXPECT_EQ(s.high_lnb_voltage, c.high_voltage) << c.text;
    EXPECT_EQ(s.keep_lnb_power, c.keep_power) << c.text;
  }
  // The narrow roll-offs, where the kernel headers have them.
  for (const char* narrow : {"15", "10", "5"}) {
    Settings s;
    const std::string error = parse_settings(std::string("rolloff = ") + narrow, "c.conf", s);
    if (kHaveNarrowRolloffs) {
      EXPECT_EQ(error, "") << narrow;
    } else {
      EXPECT_EQ(error, std::string("c.conf:1: rolloff = ") + narrow +
                           ": expected auto, 35, 25 or 20 (the kernel headers this driver was "
                           "built with have no 15, 10 or 5)");
    }
  }
}

// The example file shows every setting, commented out, with a value the driver takes.
TEST(LinuxDvbSettings, TheExampleFileHoldsOnlyKeysAndValuesTheDriverTakes) {
  std::string text;
  ASSERT_EQ(keyvalue::read_file(LINUXDVB_CONF_EXAMPLE, text), "");
  std::istringstream in(text);
  std::string settings;
  const std::regex commented("^# (([a-z_0-9]+) = .*)$");
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, commented)) {
      settings += m[1].str() + "\n";
      keys.push_back(m[2].str());
    }
  }
  // Each key once, in the driver's order.
  EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()), setting_keys());
  Settings s;
  EXPECT_EQ(parse_settings(settings, "example", s), "") << settings;
}

TEST(LinuxDvbSettings, ErrorsNameFileLineKeyValueAndWhatIsAllowed) {
  // A single cable's two required keys, for the cases about the others.
  const std::string ub = "unicable_user_band = 1\nunicable_frequency_mhz = 1400\n";
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"adapters = 1\n", "c.conf:1: unknown key \"adapters\""},
      {"\nadapter = one\n", "c.conf:2: adapter = one: expected an integer from 0 to 255"},
      {"adapter = 1x\n", "c.conf:1: adapter = 1x: expected an integer from 0 to 255"},
      {"adapter = 256\n", "c.conf:1: adapter = 256: expected an integer from 0 to 255"},
      {"lock_timeout_ms = -1\n",
       "c.conf:1: lock_timeout_ms = -1: expected an integer from 0 to 60000"},
      {"buffer_size = 4096\n",
       "c.conf:1: buffer_size = 4096: expected an integer from 65536 to 1073741824"},
      {"adapter\n", "c.conf:1: expected key = value"},
      {"adapter =\n", "c.conf:1: adapter = : expected an integer from 0 to 255"},
      {"unicable = jess\n",
       "c.conf:1: unicable = jess: expected none, en50494 (unicable I) or en50607 (unicable II, "
       "JESS)"},
      {"unicable = en50494\n",
       "c.conf:1: unicable = en50494: needs unicable_user_band and unicable_frequency_mhz"},
      {"unicable = en50607\nunicable_user_band = 2\n",
       "c.conf:1: unicable = en50607: needs unicable_frequency_mhz"},
      {"unicable = en50494\nunicable_user_band = 8\nunicable_frequency_mhz = 1400\n",
       "c.conf:2: unicable_user_band = 8: expected an integer from 0 to 7 with unicable = "
       "en50494"},
      {"unicable = en50607\nunicable_user_band = 32\n",
       "c.conf:2: unicable_user_band = 32: expected an integer from 0 to 31"},
      {"unicable = en50494\n" + ub + "unicable_position = 2\n",
       "c.conf:4: unicable_position = 2: expected A or B with unicable = en50494"},
      {"unicable = en50607\n" + ub + "unicable_position = 64\n",
       "c.conf:4: unicable_position = 64: expected A, B or a position from 0 to 63"},
      {"unicable = en50607\n" + ub + "unicable_position = C\n",
       "c.conf:4: unicable_position = C: expected A, B or a position from 0 to 63"},
      {"unicable = en50494\n" + ub + "unicable_pin = 256\n",
       "c.conf:4: unicable_pin = 256: expected an integer from 0 to 255"},
      {"unicable = en50494\nunicable_user_band = 1\nunicable_frequency_mhz = 2151\n",
       "c.conf:3: unicable_frequency_mhz = 2151: expected an integer from 950 to 2150"},
      // Single-cable keys without a single cable are a slip, not a set-up.
      {"adapter = 1\nunicable_pin = 7\n",
       "c.conf:2: unicable_pin = 7: needs unicable = en50494 or en50607"},
      {"stream_id = 256\n", "c.conf:1: stream_id = 256: expected an integer from 0 to 255"},
      {"stream_id = -1\n", "c.conf:1: stream_id = -1: expected an integer from 0 to 255"},
      {"pls_mode = combo\n", "c.conf:1: pls_mode = combo: expected root or gold"},
      {"pls_mode = root\n", "c.conf:1: pls_mode = root: needs pls_code"},
      {"pls_mode = root\npls_code = 0\n",
       "c.conf:2: pls_code = 0: expected an integer from 1 to 262143 with pls_mode = root"},
      {"pls_code = 262143\n",
       "c.conf:1: pls_code = 262143: expected an integer from 0 to 262142 with pls_mode = gold"},
      {"pls_code = 262144\n", "c.conf:1: pls_code = 262144: expected an integer from 0 to 262143"},
      {"pilot = yes\n", "c.conf:1: pilot = yes: expected auto, on or off"},
      {"high_lnb_voltage = on\n", "c.conf:1: high_lnb_voltage = on: expected 0 or 1"},
      {"keep_lnb_power = 2\n", "c.conf:1: keep_lnb_power = 2: expected 0 or 1"},
  };
  for (const Case& c : cases) {
    Settings s;
    EXPECT_EQ(parse_settings(c.text, "c.conf", s), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kldvb
