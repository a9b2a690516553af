// What the program relies on: no callback of a filter once DelFilter has returned, none
// at all once StopDVB has returned, and a library that can be unloaded right after.
#include <atomic>
#include <future>

#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

// Holds a callback inside the driver until released.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(hold, kWait, [&] { return released_; });
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kWait, [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// Counts callbacks that come after `closed` was set.
struct LateCalls {
  std::atomic<bool> closed{false};
  std::atomic<int> late{0};
  void check() {
    if (closed) ++late;
  }
};

// Waits until the evidence filter (sink 1) has received `more` further deliveries.
bool deliveries_go_on(size_t more) { return sink(1).wait_count(sink(1).count() + more); }

TEST(Guarantees, DelFilterWaitsForTheCallbackInFlight) {
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  Gate gate;
  LateCalls after;
  std::atomic<bool> first{true};
  sink(0).hook = [&](const uint8_t*, int32_t) {
    after.check();
    if (first.exchange(false)) gate.enter_and_wait();
  };
  int32_t held = 0;
  int32_t evidence = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &held), 1);
  ASSERT_EQ(api.SetFilter(256, callback(1), 2, 1, &evidence), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(gate.wait_entered());

  auto removal = std::async(std::launch::async, [&] {
    const int32_t result = api.DelFilter(held);
    after.closed = true;
    return result;
  });
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "DelFilter returned while the callback was still running";
  gate.release();
  EXPECT_EQ(removal.get(), 1);
  ASSERT_TRUE(deliveries_go_on(5));
  EXPECT_EQ(after.late, 0);
  EXPECT_EQ(sink(0).count(), 1u);
}

TEST(Guarantees, CallbacksMayCallTheDriver) {
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  std::atomic<int32_t> own{0};
  std::atomic<int> results{0};
  sink(0).hook = [&](const uint8_t*, int32_t) {
    int32_t level = 0;
    int32_t quality = 0;
    // Its own removal returns at once; stopping or starting from inside is refused.
    const bool ok = api.DelFilter(own) == 1 && api.StopDVB() == 0 && api.StartDVB() == 0 &&
                    api.GetSignal(&level, &quality) == 1 && quality == 90;
    results += ok ? 1 : 100;
  };
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  own = n;
  ASSERT_EQ(api.SetFilter(256, callback(1), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(1));
  ASSERT_TRUE(deliveries_go_on(5));
  EXPECT_EQ(results, 1) << "one call, and every driver call in it answered as expected";
  EXPECT_EQ(api.DelFilter(own), 0) << "already removed";
  EXPECT_EQ(api.StopDVB(), 1);
}

TEST(Guarantees, NoCallbackAfterStopDVBAndTheLibraryUnloadsAtOnce) {
  for (const char* config : {"", "delivery_threads = 2\n"}) {
    SCOPED_TRACE(config);
    SimLibrary sim{std::string(config)};
    const Api& api = sim.api();
    LateCalls after;
    for (int i = 0; i < 2; ++i) sink(i).hook = [&](const uint8_t*, int32_t) { after.check(); };
    int32_t n = 0;
    ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
    ASSERT_EQ(api.SetFilter(0, callback(1), 2, 1, &n), 1);
    for (int cycle = 0; cycle < 3; ++cycle) {
      ASSERT_EQ(start_and_tune(api), 1);
      ASSERT_TRUE(sink(0).wait_count(sink(0).count() + 3));
      ASSERT_EQ(api.StopDVB(), 1);
      after.closed = true;
      EXPECT_EQ(after.late, 0);
      after.closed = false;
    }
    ASSERT_EQ(start_and_tune(api), 1);
    ASSERT_TRUE(sink(0).wait_count(sink(0).count() + 3));
    ASSERT_EQ(api.StopDVB(), 1);
    EXPECT_TRUE(sim.unload());
  }
}

TEST(Guarantees, UnloadingWhileDeliveringStopsTheThreadsFirst) {
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(3));
  EXPECT_TRUE(sim.unload());
}

TEST(Guarantees, FiltersComeAndGoWhileTwoThreadsDeliver) {
  SimLibrary sim("delivery_threads = 2\nblock_packets = 1\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(1), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  LateCalls after;
  sink(0).hook = [&](const uint8_t*, int32_t) { after.check(); };
  for (int i = 0; i < 30; ++i) {
    int32_t filter = 0;
    ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &filter), 1);
    ASSERT_TRUE(sink(0).wait_count(sink(0).count() + 1));
    ASSERT_EQ(api.DelFilter(filter), 1);
    after.closed = true;
    ASSERT_TRUE(deliveries_go_on(2));
    after.closed = false;
  }
  EXPECT_EQ(after.late, 0);
}

}  // namespace
}  // namespace simtest
