#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "log/log_capture.h"
#include "settings/settings.h"

namespace tesmira {
namespace {

using testing::LogCapture;

struct ParseCase {
  const char* name;
  std::string text;
  SettingsStore expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ConfParseTest : public ::testing::TestWithParam<ParseCase> {};

// Every row stores exactly what it expects and logs nothing.
TEST_P(ConfParseTest, StoresAndStaysSilent) {
  LogCapture log;
  SettingsStore store;
  conf_parse(store, GetParam().text);
  EXPECT_EQ(store, GetParam().expected);
  EXPECT_TRUE(log.lines().empty());
}

const std::string kBom = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfParseTest,
    ::testing::Values(
        // The separators: any run of spaces and '=' in any mix.
        ParseCase{"equals", "key=value", {{"key", "value"}}},
        ParseCase{"spaced_equals", "key = value", {{"key", "value"}}},
        ParseCase{"space_only", "key value", {{"key", "value"}}},
        ParseCase{"double_equals", "key==value", {{"key", "value"}}},
        ParseCase{"spaced_double_equals", "key = = value", {{"key", "value"}}},
        ParseCase{"equals_in_value", "a = b = c", {{"a", "b = c"}}},
        ParseCase{"inner_blanks_kept", "a = x\t y  z", {{"a", "x\t y  z"}}},
        // Line ends of every kind, and a last line without one.
        ParseCase{"crlf", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"lf", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"lone_cr", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"no_last_line_end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"blank_lines", "\n\r\n \t \na=1\n\n", {{"a", "1"}}},
        // Comments, also inside a value, take the blanks before them along.
        ParseCase{"comment_after_value", "refresh = 5   # five", {{"refresh", "5"}}},
        ParseCase{"comment_after_tab", "refresh = 5\t# five", {{"refresh", "5"}}},
        ParseCase{"comment_in_value", "a=1#b=2", {{"a", "1"}}},
        ParseCase{"comment_line", "# a=1\n  #b=2", {}},
        ParseCase{"leading_trailing_blanks", " \t refresh = 5 \t \r\n", {{"refresh", "5"}}},
        // A tab is no separator.
        ParseCase{"tab_only_separator", "refresh\t5", {}},
        ParseCase{"tab_before_separator", "refresh\t= 5", {{"refresh\t", "5"}}},
        ParseCase{"tab_after_separator", "refresh =\t5", {{"refresh", "\t5"}}},
        // Lines without key or value are ignored.
        ParseCase{"starts_with_equals", "=5\n = a", {}}, ParseCase{"key_only", "refresh", {}},
        ParseCase{"key_and_separators", "refresh = =", {}},
        ParseCase{"key_separators_comment", "refresh = # 5", {}}, ParseCase{"empty_text", "", {}},
        // Keys are bytes: no case folding, and a byte-order mark is part of the first key.
        ParseCase{"case_sensitive", "Listen_Port=9", {{"Listen_Port", "9"}}},
        ParseCase{"bom_in_first_key",
                  kBom + "refresh=5\nrefresh=6",
                  {{kBom + "refresh", "5"}, {"refresh", "6"}}},
        // A zero byte ends the line; what follows it is a line of its own.
        ParseCase{"zero_byte_splits",
                  std::string("name=ab\0cd\nb=1\0c=2", 18),
                  {{"name", "ab"}, {"b", "1"}, {"c", "2"}}},
        // Bytes above 0x7f are ordinary key and value bytes.
        ParseCase{"high_bytes", "k\xE9y=v\xFF", {{"k\xE9y", "v\xFF"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

struct DuplicateCase {
  const char* name;
  std::string text;
  std::string kept;
  int warnings;
};

void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }

class DuplicateTest : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateTest, FirstValueWinsAndEachRepeatWarns) {
  LogCapture log;
  SettingsStore store;
  conf_parse(store, GetParam().text);
  EXPECT_EQ(store, (SettingsStore{{"a", GetParam().kept}}));
  std::vector<std::string> expected(static_cast<std::size_t>(GetParam().warnings),
                                    "warning: \"a\" defined more than once");
  EXPECT_EQ(log.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Repeats, DuplicateTest,
    ::testing::Values(DuplicateCase{"two", "a=1\na=2", "1", 1},
                      DuplicateCase{"three", "a=1\na = 2\na 3", "1", 2},
                      // A line that is ignored defines nothing and so repeats nothing.
                      DuplicateCase{"ignored_repeat", "a=1\na=\na # 2", "1", 0},
                      // An ignored first line leaves the way open for the next one.
                      DuplicateCase{"ignored_first", "a\na=2\na=3", "2", 1}),
    [](const ::testing::TestParamInfo<DuplicateCase>& info) {
      return std::string(info.param.name);
    });

// A second text parsed into the same store adds keys but never overrides.
TEST(ConfParse, LaterTextAddsButNeverOverrides) {
  LogCapture log;
  SettingsStore store;
  conf_parse(store, "a=1");
  conf_parse(store, "a=2\nb=3");
  EXPECT_EQ(store, (SettingsStore{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"warning: \"a\" defined more than once"});
}

// Keys of any length are stored whole; the warning line is cut by the log.
TEST(ConfParse, LongKeyIsStoredWholeAndItsWarningIsCut) {
  LogCapture log;
  const std::string key(4000, 'k');
  SettingsStore store;
  conf_parse(store, key + "=1\n" + key + "=2\n");
  ASSERT_EQ(store.size(), 1U);
  EXPECT_EQ(store.begin()->first, key);
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0].size(), kLogLineBytes - 1);
  EXPECT_EQ(log.lines()[0].back(), '\n');
  EXPECT_EQ(log.messages()[0].rfind("warning: \"kkk", 0), 0U);
}

struct CleanCase {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class ConfCleanTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(ConfCleanTest, BlanksInPlace) {
  const std::string out = conf_clean(GetParam().text);
  EXPECT_EQ(out.size(), GetParam().text.size() + 1);
  EXPECT_EQ(out, GetParam().expected);
}

std::string z(const char* text, std::size_t n) { return {text, n}; }

INSTANTIATE_TEST_SUITE_P(
    Steps, ConfCleanTest,
    ::testing::Values(CleanCase{"empty", "", z("\0", 1)},
                      CleanCase{"line_ends", "a\r\nb\rc\n", z("a\0\0b\0c\0\0", 8)},
                      // The comment goes first, then the blanks it leaves at the line's end.
                      CleanCase{"comment_then_trailing", "a 1 \t# x\ny",
                                z("a 1\0\0\0\0\0\0y\0", 11)},
                      CleanCase{"leading_and_trailing", " \ta b\t \n", z("\0\0a b\0\0\0\0", 9)},
                      // Inner blanks stay, a '#' ends the line wherever it stands.
                      CleanCase{"inner_kept", "a \t b#c d", z("a \t b\0\0\0\0\0", 10)},
                      CleanCase{"zero_byte_is_line_end", z("a \0 b", 5), z("a\0\0\0b\0", 6)}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesmira
