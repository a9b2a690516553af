// The drivers' settings syntax and number readers, as tables.
#include "common/keyvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace keyvalue {
namespace {

TEST(KeyValue, Lines) {
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in reading order
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> lines;  // "<line> key|value" or "<line> [section]"
    std::string result;
  } cases[] = {
      {"nothing", "", {}, ""},
      {"spaces around key, = and value",
       "a=1\n  b =  two words \t\n",
       {"1 a|1", "2 b|two words"},
       ""},
      {"CR LF, and no line end at the end", "a = 1\r\nb = 2", {"1 a|1", "2 b|2"}, ""},
      {"comments and empty lines count as lines", "# x\n\n  ; y\n\t\na = 1\n", {"5 a|1"}, ""},
      {"a # inside a value is part of it", "a = 1 # one\n", {"1 a|1 # one"}, ""},
      {"the first = ends the key", "a = b = c\n", {"1 a|b = c"}, ""},
      {"empty key or value", "= 1\nb =\n", {"1 |1", "2 b|"}, ""},
      {"a known section", "a = 1\n [s] \nb = 2\n", {"1 a|1", "2 [s]", "3 b|2"}, ""},
      {"an unknown section is not a key line",
       "a = 1\n[t]\nb = 2\n",
       {"1 a|1"},
       "f.conf:2: expected key = value"},
      {"a line without =", "a = 1\nb\nc = 3\n", {"1 a|1"}, "f.conf:2: expected key = value"},
      {"the visitor's message ends the reading",
       "a = 1\nstop = 2\nc = 3\n",
       {"1 a|1", "2 stop|2"},
       "stopped at 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    const std::string result = read_lines(c.text, "f.conf", {"s"}, [&](const Line& l) {
      seen.push_back(std::to_string(l.number) + " " +
                     (l.section.empty() ? std::string(l.key) + "|" + std::string(l.value)
                                        : "[" + std::string(l.section) + "]"));
      return l.key == "stop" ? "stopped at " + std::to_string(l.number) : std::string();
    });
    EXPECT_EQ(seen, c.lines) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST(KeyValue, Numbers) {
  struct IntegerCase {
    const char* value;
    int64_t min, max;
    std::string error;
    int64_t out;  // 99 when unchanged
  } integers[] = {
      {"0", 0, 10, "", 0},
      {"-5", -10, 10, "", -5},
      {"10", 0, 10, "", 10},
      {"11", 0, 10, "out of range (0 to 10)", 99},
      {"-1", 0, 10, "out of range (0 to 10)", 99},
      {"9223372036854775807", 0, INT64_MAX, "", INT64_MAX},
      {"9223372036854775808", 0, INT64_MAX, "not an integer", 99},
      {"", 0, 10, "not an integer", 99},
      {"1x", 0, 10, "not an integer", 99},
      {"+1", 0, 10, "not an integer", 99},
      {"0x10", 0, 100, "not an integer", 99},
      {" 1", 0, 10, "not an integer", 99},
  };
  for (const IntegerCase& c : integers) {
    int64_t out = 99;
    EXPECT_EQ(read_integer(c.value, c.min, c.max, out), c.error) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
  }
  int narrow = 7;
  EXPECT_EQ(read_integer("255", 0, 255, narrow), "");
  EXPECT_EQ(narrow, 255);

  struct DecimalCase {
    const char* value;
    std::string error;
    double out;  // -7 when unchanged
  } decimals[] = {
      {"12.5", "", 12.5},
      {"-3", "", -3},
      {"1e-4", "", 1e-4},
      {"", "not a number", -7},
      {"1.5dB", "not a number", -7},
      {"1e999", "not a number", -7},
      {"101", "out of range", -7},
      {"nan", "out of range", -7},
  };
  for (const DecimalCase& c : decimals) {
    double out = -7;
    EXPECT_EQ(read_decimal(c.value, -100, 100, out), c.error) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
  }
}

}  // namespace
}  // namespace keyvalue
