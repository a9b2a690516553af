#include "settings/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmira {
namespace {

struct NumberCase {
  std::string text;
  int32_t expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, Reads) {
  EXPECT_EQ(parse_number(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseNumberTest,
    ::testing::Values(NumberCase{"801", 801}, NumberCase{"-1", -1}, NumberCase{"0x1FFF", 8191},
                      // Only a lowercase x makes the prefix; "0X10" is the decimal 0 and a stop.
                      NumberCase{"0X10", 0},
                      // No multiplier after a hexadecimal number.
                      NumberCase{"0x10k", 16}, NumberCase{"2k", 2048}, NumberCase{"-2k", -2048},
                      NumberCase{"1M", 1048576}, NumberCase{"1kb", 1024}, NumberCase{"1.5M", 1},
                      NumberCase{"2G", INT32_MIN}, NumberCase{"4G", 0},
                      NumberCase{"4294967295", -1}, NumberCase{"+5", 0}, NumberCase{"abc", 0},
                      NumberCase{"-", 0}, NumberCase{"k", 0}, NumberCase{"", 0},
                      // Lowercase multipliers and shifts that push bits out of 32.
                      NumberCase{"3m", 3 << 20}, NumberCase{"1g", 1 << 30},
                      NumberCase{"3G", -1073741824}, NumberCase{"-1G", -1073741824},
                      NumberCase{"4194303k", -1024},
                      // Decimal wrap-around, both directions.
                      NumberCase{"2147483648", INT32_MIN}, NumberCase{"-2147483648", INT32_MIN},
                      NumberCase{"4294967296", 0}, NumberCase{"99999999999", 1215752191},
                      // Only the byte right after the digits selects a multiplier.
                      NumberCase{"5 k", 5}, NumberCase{"5xk", 5},
                      // A sign is taken once and only before the digits.
                      NumberCase{"--5", 0}, NumberCase{"-0x10", 0}, NumberCase{"12-3", 12},
                      // The prefix with nothing after it, and leading zeros.
                      NumberCase{"0x", 0}, NumberCase{"007", 7}, NumberCase{"0xffffffff", -1},
                      // A zero byte ends the digits like any other non-digit.
                      NumberCase{std::string("12\0"
                                             "3",
                                             4),
                                 12}));

struct HexCase {
  std::string text;
  int32_t expected;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ParseHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHexTest, Reads) {
  EXPECT_EQ(parse_hex(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Digits, ParseHexTest,
                         ::testing::Values(HexCase{"1f", 31}, HexCase{"3E", 62}, HexCase{"fg", 15},
                                           HexCase{"", 0}, HexCase{"g1", 0}, HexCase{"Af", 175},
                                           HexCase{"09", 9},
                                           // No prefix and no sign are accepted.
                                           HexCase{"0x10", 0}, HexCase{"-1", 0},
                                           // Only the last eight digits count.
                                           HexCase{"FFFFFFFF", -1},
                                           HexCase{"123456789", 0x23456789},
                                           HexCase{"80000000", INT32_MIN}));

// Whole numbers are read in full; anything else only as far as its start.
TEST(IsWholeNumber, OnlyTheSyntaxThroughToTheEnd) {
  for (const char* whole :
       {"0", "801", "-1", "007", "2k", "1M", "4G", "-2g", "0x1FFF", "0xffffffff", "4294967296"}) {
    EXPECT_TRUE(is_whole_number(whole)) << whole;
  }
  for (const char* part : {"", "-", "k", "+5", "abc", "40g6", "4O96", "1kb", "1.5M", "5 k", "--5",
                           "-0x10", "0x", "0X10", "0x10k", "0x1g", "12-3", "2kk"}) {
    EXPECT_FALSE(is_whole_number(part)) << part;
  }
  EXPECT_FALSE(is_whole_number(std::string("12\0", 3)));
}

// The value as written, where the wrapping reading would give another.
TEST(ExactNumber, NoWrapAround) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"4294967297", 4294967297},
      {"-4294967295", -4294967295},
      {"0xffffffff", 0xffffffff},
      {"0x100000001", 0x100000001},
      {"4G", int64_t{4} << 30},
      {"-2g", -(int64_t{2} << 30)},
      {"007", 7},
      {"461168601842738790", 461168601842738790},
      {"4611686018427387903", std::nullopt},
      {"4294967296G", std::nullopt},
      {"0x3ffffffffffffff", 0x3ffffffffffffff},
      {"0x4000000000000000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(exact_number(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tesmira
