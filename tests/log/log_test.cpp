#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/log_capture.h"

namespace tesmira {
namespace {

using platform::TimeOfDay;
using testing::LogCapture;

struct StampCase {
  TimeOfDay now;
  const char* stamp;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.stamp; }

class StampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampTest, FormatsTimeOfDay) {
  LogCapture log(GetParam().now);
  log_print("x");
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0], std::string(GetParam().stamp) + "x\n");
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, StampTest,
    ::testing::Values(
        // Hundredths are the milliseconds divided by ten, the remainder dropped.
        StampCase{{23, 59, 59, 999}, "23:59:59.99 "}, StampCase{{0, 0, 1, 5}, "00:00:01.00 "},
        StampCase{{9, 5, 7, 420}, "09:05:07.42 "}, StampCase{{0, 0, 0, 0}, "00:00:00.00 "},
        StampCase{{12, 30, 45, 19}, "12:30:45.01 "}));

TEST(LogPrint, EmptyMessageGivesStampAndNewline) {
  LogCapture log({1, 2, 3, 40});
  log_print("%s", "");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"01:02:03.04 \n"});
}

TEST(LogPrint, FormatsOnceOnly) {
  LogCapture log;
  log_print("%s|%d|%%|%02X", "100%d %s %%n", -7, 10U);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"100%d %s %%n|-7|%|0A"});
}

// A message holding newlines spans several console lines under one stamp.
TEST(LogPrint, InnerNewlinesShareOneStamp) {
  LogCapture log({8, 0, 0, 0});
  log_print("HTTP/1.0 200 OK\r\n%s", "\r\n");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"08:00:00.00 HTTP/1.0 200 OK\r\n\r\n\n"});
}

// Around the cap: the longest message that fits is kept whole; longer ones are
// cut so that the line, newline included, is exactly the cap.
TEST(LogPrint, LongMessageIsCutKeepingStampAndNewline) {
  constexpr std::size_t cap = kLogLineBytes - 1;
  constexpr std::size_t fits = cap - LogCapture::kStampBytes - 1;
  for (std::size_t size : {fits - 1, fits, fits + 1, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    LogCapture log({23, 59, 59, 999});
    const std::string message(size, 'm');
    log_print("%s", message.c_str());
    ASSERT_EQ(log.lines().size(), 1U);
    const std::string& line = log.lines()[0];
    EXPECT_EQ(line.size(), std::min(size, fits) + LogCapture::kStampBytes + 1);
    EXPECT_LE(line.size(), cap);
    EXPECT_EQ(line.rfind("23:59:59.99 mmm", 0), 0U);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\0'), std::string::npos);
  }
}

std::size_t format_into(char (&line)[kLogLineBytes], const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::size_t n = format_log_line(line, {1, 2, 3, 450}, "", format, args);
  va_end(args);
  return n;
}

// The builder stays inside its buffer and leaves it a C string.
TEST(FormatLogLine, NeverOverruns) {
  struct Guarded {
    char line[kLogLineBytes];
    char guard[64];
  } g;
  std::memset(&g, 0x5a, sizeof g);
  const std::string message(3 * kLogLineBytes, 'q');
  std::size_t n = format_into(g.line, "%s%s", message.c_str(), "tail");
  EXPECT_EQ(n, kLogLineBytes - 1);
  EXPECT_EQ(g.line[n - 1], '\n');
  EXPECT_EQ(g.line[n], '\0');
  for (char c : g.guard) ASSERT_EQ(c, 0x5a);
  EXPECT_EQ(std::string(g.line, 12), "01:02:03.45 ");
}

// A sink with null members keeps the default for them, and the sink in force
// before is handed back.
TEST(LogSink, NullMembersKeepDefaults) {
  LogCapture outer({4, 4, 4, 440});
  LogSink capture = log_set_sink({nullptr, nullptr});
  EXPECT_NE(capture.clock, nullptr);
  EXPECT_NE(capture.write, nullptr);
  LogSink defaults = log_set_sink({nullptr, capture.write});
  log_print("real clock");
  log_set_sink(capture);
  ASSERT_EQ(outer.lines().size(), 1U);
  EXPECT_TRUE(std::regex_match(outer.lines()[0],
                               std::regex(R"([0-2]\d:[0-5]\d:[0-5]\d\.\d\d real clock\n)")));
  EXPECT_NE(defaults.write, capture.write);
}

// In the journal each line starts with its priority; elsewhere nothing
// stands before the time stamp, whatever the priority.
TEST(LogPrint, JournalPrefixGivesEachLineItsPriority) {
  struct Case {
    bool journal;
    void (*write)(const char*);
    const char* line;
  };
  auto info = [](const char* text) { log_print("%s", text); };
  auto warning = [](const char* text) { log_warning("%s", text); };
  auto failure = [](const char* text) { log_failure("%s", text); };
  const Case cases[] = {
      {false, info, "12:34:56.78 x\n"},      {false, warning, "12:34:56.78 x\n"},
      {false, failure, "12:34:56.78 x\n"},   {true, info, "<6>12:34:56.78 x\n"},
      {true, warning, "<4>12:34:56.78 x\n"}, {true, failure, "<3>12:34:56.78 x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    log_set_journal_prefix(c.journal);
    c.write("x");
    log_set_journal_prefix(false);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

// The prefix takes its bytes from the message: a line stays within the cap.
TEST(LogPrint, JournalPrefixKeepsLongLinesWithinTheCap) {
  LogCapture log;
  log_set_journal_prefix(true);
  log_failure("%s", std::string(5000, 'm').c_str());
  log_set_journal_prefix(false);
  ASSERT_EQ(log.lines().size(), 1U);
  const std::string& line = log.lines()[0];
  EXPECT_EQ(line.size(), kLogLineBytes - 1);
  EXPECT_EQ(line.rfind("<3>12:34:56.78 mmm", 0), 0U);
  EXPECT_EQ(line.back(), '\n');
}

// Lines from two threads at once come out whole, each thread's in its order.
TEST(LogPrint, TwoThreadsGiveWholeLines) {
  ASSERT_TRUE(log_create_mutex());
  constexpr int kLines = 2000;
  LogCapture log;
  std::latch start(2);
  auto writer = [&start](char name) {
    start.arrive_and_wait();
    for (int i = 0; i < kLines; ++i) log_print("thread %c line %d of %s", name, i, "many");
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();

  ASSERT_EQ(log.lines().size(), 2U * kLines);
  int next[2] = {0, 0};
  const std::regex shape(R"(12:34:56\.78 thread ([ab]) line (\d+) of many\n)");
  for (const std::string& line : log.lines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    int& expected = next[m[1].str()[0] - 'a'];
    ASSERT_EQ(std::stoi(m[2].str()), expected) << line;
    ++expected;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

// A mute silences the thread that holds it, every priority, and no other
// thread; the lines come again once it ends.
TEST(LogMute, SilencesItsOwnThreadOnly) {
  testing::LogCapture log(testing::LogThreads::several);
  {
    LogMute mute;
    log_print("muted info");
    log_warning("muted warning");
    log_failure("muted failure");
    std::thread other([] { log_print("from another thread"); });
    other.join();
  }
  log_print("after");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"from another thread", "after"}));
}

}  // namespace
}  // namespace tesmira
