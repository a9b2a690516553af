#include "platform/message_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"

namespace tesmira::platform {
namespace {

TEST(TimerPeriod, IsClampedTo10msAndTo2Pow31Minus1) {
  struct Case {
    int64_t asked_ms;
    int64_t used_ms;
  };
  const Case cases[] = {
      {std::numeric_limits<int64_t>::min(), 10},
      {-2000, 10},
      {-1, 10},
      {0, 10},
      {9, 10},
      {10, 10},
      {11, 11},
      {1000, 1000},
      {2147483647, 2147483647},
      {2147483648, 2147483647},
      {std::numeric_limits<int64_t>::max(), 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_timer_period_ms(c.asked_ms), c.used_ms) << c.asked_ms;
}

// Generous, for a loaded machine: a wait for something that must happen.
constexpr int64_t kDeadline_ms = 20000;
// A timer that never falls due within a test.
constexpr int64_t kOneHour_ms = int64_t{3600} * 1000;

TEST(MessageLoop, TimerTicksArriveAndDispatchRunsTheProcedure) {
  MessageLoop loop;
  int calls = 0;
  // Taken before the timer starts, so that its first period counts in full.
  const int64_t start = monotonic_ms();
  ASSERT_TRUE(loop.set_timer(20, [&] { ++calls; }));
  Message msg;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(loop.get_message(msg));
    EXPECT_EQ(msg.kind, MessageKind::Timer);
    loop.dispatch(msg);
  }
  EXPECT_EQ(calls, 3);
  // Three ticks of a 20 ms timer cannot come before 60 ms have passed.
  EXPECT_GE(monotonic_ms() - start, 60);
}

TEST(MessageLoop, TicksMissedWhileBusyCollapseIntoOne) {
  MessageLoop loop;
  constexpr int64_t period = 100;
  ASSERT_TRUE(loop.set_timer(period, [] {}));
  sleep_ms(10 * period);  // busy: ten ticks fall due
  Message msg;
  // Taken before the first retrieval, so that a pause after it cannot
  // shorten the measured time.
  const int64_t first = monotonic_ms();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.get_message(msg));
  // Queued ticks would come back at once; collapsed, the third is a full
  // period after the first, however late the second may be.
  EXPECT_GE(monotonic_ms() - first, period);
}

TEST(MessageLoop, QuitPostedBeforehandEndsRetrievalAtOnce) {
  MessageLoop loop;
  ASSERT_TRUE(loop.set_timer(10, [] {}));
  loop.post_quit();
  Message msg;
  msg.kind = MessageKind::Timer;
  EXPECT_FALSE(loop.get_message(msg));
  EXPECT_EQ(msg.kind, MessageKind::Quit);
}

TEST(MessageLoop, QuitFromAnotherThreadEndsABlockedRetrieval) {
  for (bool with_timer : {false, true}) {
    MessageLoop loop;
    // A timer far in the future must not keep the loop waiting either.
    if (with_timer) {
      ASSERT_TRUE(loop.set_timer(kOneHour_ms, [] {}));
    }
    std::atomic<bool> waiting{false};
    JoinableThread poster;
    ASSERT_TRUE(poster.start([&] {
      while (!waiting.load()) sleep_ms(1);
      sleep_ms(20);
      loop.post_quit();
    }));
    waiting.store(true);
    const int64_t start = monotonic_ms();
    Message msg;
    EXPECT_FALSE(loop.get_message(msg));
    EXPECT_LT(monotonic_ms() - start, kDeadline_ms);
    poster.join();
  }
}

TEST(MessageLoop, WithoutATimerOnlyTheQuitMessageComes) {
  MessageLoop loop;
  int calls = 0;
  Message timer_msg;
  timer_msg.kind = MessageKind::Timer;
  loop.dispatch(timer_msg);  // no procedure yet: nothing runs
  EXPECT_EQ(calls, 0);
  loop.post_quit();
  Message msg;
  EXPECT_FALSE(loop.get_message(msg));
}

TEST(MessageLoop, SetTimerReplacesPeriodAndProcedure) {
  MessageLoop loop;
  int first = 0;
  int second = 0;
  ASSERT_TRUE(loop.set_timer(kOneHour_ms, [&] { ++first; }));
  ASSERT_TRUE(loop.set_timer(10, [&] { ++second; }));
  Message msg;
  ASSERT_TRUE(loop.get_message(msg));
  loop.dispatch(msg);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(MessageLoop, EachTimerRunsItsOwnProcedure) {
  MessageLoop loop;
  int fast = 0;
  int slow = 0;
  ASSERT_TRUE(loop.set_timer(
      20, [&] { ++fast; }, 0));
  ASSERT_TRUE(loop.set_timer(
      kOneHour_ms, [&] { ++slow; }, 1));
  EXPECT_FALSE(loop.set_timer(
      10, [] {}, kTimerSlots));
  Message msg;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(loop.get_message(msg));
    EXPECT_EQ(msg.slot, 0);
    loop.dispatch(msg);
  }
  // The far timer, brought near, comes next, and runs only its own procedure.
  ASSERT_TRUE(loop.set_timer(
      kOneHour_ms, [&] { ++fast; }, 0));
  ASSERT_TRUE(loop.set_timer(
      10, [&] { ++slow; }, 1));
  ASSERT_TRUE(loop.get_message(msg));
  EXPECT_EQ(msg.slot, 1);
  loop.dispatch(msg);
  EXPECT_EQ(fast, 3);
  EXPECT_EQ(slow, 1);
}

// Run in a fresh process of the test program alone: a signal sent to the
// process must find no thread of other tests that takes it the default way.
// Exits 0 when a stop signal called on_stop once and posted the quit
// message, and SIGHUP posted a reload message instead, without on_stop.
std::atomic<int> g_stops{0};

int quit_signal_run(int sig) {
  block_quit_signals();
  // Never destroyed, as the program's: the signal thread may still be
  // posting to it when the quit has been seen.
  auto* loop = new MessageLoop;
  install_quit_signals(*loop, [] { g_stops.fetch_add(1); });
  // To the process, as kill(1) and a closed terminal send them.
  if (kill(getpid(), sig) != 0) return 2;
  Message msg;
  const bool got = loop->get_message(msg);
  if (sig == SIGHUP) return got && msg.kind == MessageKind::Reload && g_stops.load() == 0 ? 0 : 5;
  if (got) return 3;
  return g_stops.load() == 1 ? 0 : 4;
}

TEST(QuitSignals, SigintAndSigtermCallOnStopAndPostQuitSighupPostsAReload) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(std::_Exit(quit_signal_run(sig)), ::testing::ExitedWithCode(0), "") << sig;
  }
}

// Reloads posted before the loop looks collapse into one message, which runs
// the reload procedure; a quit posted meanwhile comes first.
TEST(MessageLoopReload, PostedReloadsCollapseIntoOneAndAQuitComesFirst) {
  MessageLoop loop;
  int reloads = 0;
  loop.set_reload([&] { ++reloads; });
  loop.post_reload();
  loop.post_reload();
  Message msg;
  ASSERT_TRUE(loop.get_message(msg));
  EXPECT_EQ(msg.kind, MessageKind::Reload);
  loop.dispatch(msg);
  EXPECT_EQ(reloads, 1);

  loop.post_reload();
  loop.post_quit();
  EXPECT_FALSE(loop.get_message(msg));
  EXPECT_EQ(reloads, 1);
}

// A reload posted from another thread wakes a loop that waits for nothing else.
TEST(MessageLoopReload, AReloadFromAnotherThreadWakesTheLoop) {
  MessageLoop loop;
  std::thread poster([&] { loop.post_reload(); });
  Message msg;
  EXPECT_TRUE(loop.get_message(msg));
  EXPECT_EQ(msg.kind, MessageKind::Reload);
  poster.join();
}

}  // namespace
}  // namespace tesmira::platform
