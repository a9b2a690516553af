#include "settings.h"

#include <gtest/gtest.h>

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

TEST(LinuxDvbSettings, ErrorsNameFileLineAndFault) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"adapters = 1\n", "c.conf:1: unknown key \"adapters\""},
      {"\nadapter = one\n", "c.conf:2: adapter: not an integer"},
      {"adapter = 1x\n", "c.conf:1: adapter: not an integer"},
      {"adapter = 256\n", "c.conf:1: adapter: out of range (0 to 255)"},
      {"lock_timeout_ms = -1\n", "c.conf:1: lock_timeout_ms: out of range (0 to 60000)"},
      {"buffer_size = 4096\n", "c.conf:1: buffer_size: out of range (65536 to 1073741824)"},
      {"adapter\n", "c.conf:1: expected key = value"},
      {"adapter =\n", "c.conf:1: adapter: not an integer"},
  };
  for (const Case& c : cases) {
    Settings s;
    EXPECT_EQ(parse_settings(c.text, "c.conf", s), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kldvb
