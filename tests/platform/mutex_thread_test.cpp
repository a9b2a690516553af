#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace tesmira::platform {
namespace {

constexpr int64_t kDeadline_ms = 20000;

TEST(Mutex, UncreatedLockAndUnlockDoNothing) {
  Mutex m;
  EXPECT_FALSE(m.created());
  m.lock();
  m.lock();  // would deadlock if it were a real lock
  m.unlock();
  m.unlock();
}

TEST(Mutex, CreateIsIdempotent) {
  Mutex m;
  ASSERT_TRUE(m.create());
  EXPECT_TRUE(m.created());
  EXPECT_TRUE(m.create());
  EXPECT_TRUE(m.created());
}

TEST(Mutex, SerialisesTwoThreads) {
  Mutex m;
  ASSERT_TRUE(m.create());
  int64_t counter = 0;  // plain: only the lock keeps the increments whole
  constexpr int kRounds = 100000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      MutexGuard hold(m);
      ++counter;
    }
  };
  JoinableThread a;
  JoinableThread b;
  ASSERT_TRUE(a.start(work));
  ASSERT_TRUE(b.start(work));
  a.join();
  b.join();
  EXPECT_EQ(counter, 2 * kRounds);
}

TEST(Event, ASetEventIsTakenOnceAndAnUncreatedOneNeverWaits) {
  Event uncreated;
  uncreated.set();
  EXPECT_FALSE(uncreated.wait(kDeadline_ms));  // returns at once

  Event e;
  ASSERT_TRUE(e.create());
  EXPECT_FALSE(e.wait(0));
  e.set();
  e.set();  // stays set once, not twice
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(0));
  const int64_t start = monotonic_ms();
  EXPECT_FALSE(e.wait(30));
  EXPECT_GE(monotonic_ms() - start, 30);
}

TEST(Event, ASetFromAnotherThreadWakesTheWaiter) {
  Event e;
  ASSERT_TRUE(e.create());
  std::atomic<bool> woke{false};
  JoinableThread waiter;
  ASSERT_TRUE(waiter.start([&] { woke.store(e.wait(kDeadline_ms)); }));
  e.set();
  waiter.join();
  EXPECT_TRUE(woke.load());
}

TEST(Thread, JoinableThreadRunsItsBodyAndJoins) {
  std::atomic<int> ran{0};
  JoinableThread t;
  EXPECT_FALSE(t.running());
  ASSERT_TRUE(t.start([&] { ran.store(1); }));
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.start([] {}));  // one body at a time
  t.join();
  EXPECT_FALSE(t.running());
  EXPECT_EQ(ran.load(), 1);
  t.join();  // joining again does nothing
}

TEST(Thread, DetachedThreadRunsOnItsOwn) {
  // Static: the detached thread may still touch it after the test returns.
  static std::atomic<int> ran{0};
  ASSERT_TRUE(start_detached_thread("test", [] { ran.store(1); }));
  const int64_t start = monotonic_ms();
  while (ran.load() == 0 && monotonic_ms() - start < kDeadline_ms) sleep_ms(1);
  EXPECT_EQ(ran.load(), 1);
}

TEST(Clock, TimeOfDayFieldsAreInRange) {
  TimeOfDay t = local_time_of_day();
  EXPECT_GE(t.hour, 0);
  EXPECT_LE(t.hour, 23);
  EXPECT_GE(t.minute, 0);
  EXPECT_LE(t.minute, 59);
  EXPECT_GE(t.second, 0);
  EXPECT_LE(t.second, 60);  // a leap second
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LE(t.millisecond, 999);
}

TEST(Clock, SleepLastsAtLeastItsTimeAndNonPositiveReturns) {
  const int64_t start = monotonic_ms();
  sleep_ms(0);
  sleep_ms(-5);
  sleep_ms(30);
  const int64_t end = monotonic_ms();
  EXPECT_GE(end - start, 30);
  EXPECT_GE(monotonic_ms(), end);
}

}  // namespace
}  // namespace tesmira::platform
