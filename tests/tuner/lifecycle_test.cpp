// Opening, closing and re-initialising against the fake driver.
#include "tuner/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "fake_driver.h"
#include "intake/late_delivery.h"
#include "log/log_capture.h"
#include "tuner/service_filters.h"

namespace tesmira::tuner_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

#define ENTRY_POINT_NAME(name, required, arguments) #name,
const std::vector<std::string> kAllEntryPoints{TESMIRA_DRIVER_ENTRY_POINTS(ENTRY_POINT_NAME)};
#undef ENTRY_POINT_NAME

const char* const kChannel = "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000)";

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() {
    reset_fake();
    tuner_.pids = &pids_;
    tuner_.loader = fake_loader();
    tuner_.callbacks = {ts_callback, section_callback};
    pids_.pid_enabled[256] = 1;
    pids_.pid_enabled[18] = 1;
  }

  static void ts_callback(uint8_t*, int32_t) {}
  static void section_callback(uint8_t*, int32_t) {}

  testing::LogCapture log_{testing::LogThreads::several};
  PidTable pids_;
  Tuner tuner_;
  SettingsStore store_{{"tuner", "11778000 V 27500000 3/4"}, {"kelvane", "libfake.so"}};
};

TEST_F(LifecycleTest, FullStartSequence) {
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  EXPECT_THAT(
      log_.messages(),
      ElementsAre(
          "** conf_list: lnb=9750000 10600000 11700000",
          "** conf_list: tuner=11778000 V 27500000 3/4", "** conf_string: kelvane=libfake.so",
          "** conf_list: diseqc=", "** conf_int: diseqc11=-1", "** conf_int: diseqc12=-1",
          "Freq=11778000 SR=27500000 Pol=V/R FEC=3/4 Modulation=AUTO",
          "** conf_int: show_signal_info=0", "** conf_int: ss1=0", "** conf_string: service="));
  EXPECT_THAT(fake().loads, ElementsAre("libfake.so"));
  EXPECT_EQ(fake().lookups, kAllEntryPoints);
  EXPECT_THAT(fake().calls, ElementsAre("CheckForDVB()", "StartDVB()", kChannel,
                                        "SetFilter(18, 2, 1)", "SetFilter(256, 2, 1)"));
  EXPECT_EQ(fake().callbacks, (std::vector<DataCallback>{ts_callback, ts_callback}));

  fake().calls.clear();
  tuner_close(tuner_);
  EXPECT_THAT(fake().calls, ElementsAre("DelFilter(7)", "DelFilter(8)", "StopDVB()"));
  EXPECT_EQ(fake().unloads, 1);
  EXPECT_FALSE(tuner_.driver.loaded());
  EXPECT_EQ(tuner_.driver.CheckForDVB, nullptr);
  EXPECT_EQ(fake().calls_while_unloaded, 0);
}

TEST_F(LifecycleTest, UntunedStartSkipsDiseqcAndChannel) {
  store_.erase("tuner");
  store_["show_signal_info"] = "1";
  fake().missing = {"Statistic"};
  fake().level = 50;
  fake().quality = 60;
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  EXPECT_THAT(log_.messages(),
              ElementsAre("** conf_list: lnb=9750000 10600000 11700000",
                          "** conf_list: tuner=", "** conf_string: kelvane=libfake.so",
                          "Warning: GetProcAddress(Statistic) failed.",
                          "** conf_int: show_signal_info=1", "Signal\tLevel=50%\tQuality=60%",
                          "** conf_int: ss1=0", "** conf_string: service="));
  EXPECT_THAT(fake().calls, ElementsAre("CheckForDVB()", "StartDVB()", "GetSignal()",
                                        "SetFilter(18, 2, 1)", "SetFilter(256, 2, 1)"));
}

TEST_F(LifecycleTest, SignalReportAfterTuningBeforeFilters) {
  store_["show_signal_info"] = "1";
  fake().statistic = {0, 90, 0, 80, 0};
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  std::vector<std::string> m = log_.messages();
  ASSERT_GE(m.size(), 3U);
  EXPECT_THAT(std::vector<std::string>(m.end() - 4, m.end()),
              ElementsAre("** conf_int: show_signal_info=1", "Signal\tLevel=80%\tQuality=90%",
                          "** conf_int: ss1=0", "** conf_string: service="));
  EXPECT_THAT(fake().calls, ElementsAre("CheckForDVB()", "StartDVB()", kChannel, "Statistic()",
                                        "SetFilter(18, 2, 1)", "SetFilter(256, 2, 1)"));
  fake().calls.clear();
  show_signal(tuner_);
  EXPECT_THAT(fake().calls, ElementsAre("Statistic()"));
}

TEST_F(LifecycleTest, WithoutTheOptionalEntryPoints) {
  fake().missing = {"SendDiseqCmd", "SetChannelEx", "GetSignal", "Statistic", "GetSignalEx"};
  store_["tuner"] = "11778000 V 27500000 3/4 2";
  store_["diseqc12"] = "10";
  store_["show_signal_info"] = "1";
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  EXPECT_EQ(fake().lookups, kAllEntryPoints);
  EXPECT_THAT(
      log_.messages(),
      ElementsAre(
          "** conf_list: lnb=9750000 10600000 11700000",
          "** conf_list: tuner=11778000 V 27500000 3/4 2", "** conf_string: kelvane=libfake.so",
          "Warning: GetProcAddress(SendDiseqCmd) failed.",
          "Warning: GetProcAddress(SetChannelEx) failed.",
          "Warning: GetProcAddress(GetSignal) failed.",
          "Warning: GetProcAddress(Statistic) failed.",
          "Warning: GetProcAddress(GetSignalEx) failed.",
          "** conf_list: diseqc=", "** conf_int: diseqc11=-1", "** conf_int: diseqc12=10",
          "Freq=11778000 SR=27500000 Pol=V/R FEC=3/4 Modulation=8PSK",
          "Can't set modulation type ! SetChannelEx not supported.",
          "** conf_int: show_signal_info=1", "** conf_int: ss1=0", "** conf_string: service="));
  EXPECT_THAT(fake().calls, ElementsAre("CheckForDVB()", "StartDVB()", kChannel,
                                        "SetFilter(18, 2, 1)", "SetFilter(256, 2, 1)"));
}

TEST_F(LifecycleTest, MissingRequiredEntryPointEndsTheLookups) {
  for (std::size_t i = 0; i < kEntryPointCount; ++i) {
    if (!kEntryPoints[i].required) continue;
    const std::string name = kEntryPoints[i].name;
    SCOPED_TRACE(name);
    reset_fake();
    log_.clear();
    fake().missing = {name};
    Tuner tuner = tuner_;
    EXPECT_NE(tuner_init(tuner, store_), 0);
    EXPECT_EQ(fake().lookups,
              std::vector<std::string>(kAllEntryPoints.begin(), kAllEntryPoints.begin() + i + 1));
    std::vector<std::string> m = log_.messages();
    EXPECT_EQ(m.back(), "Fatal: GetProcAddress(" + name + ") failed.");
    EXPECT_EQ(m[m.size() - 2], "** conf_string: kelvane=libfake.so");
    EXPECT_THAT(fake().calls, IsEmpty());
    // The pointers after the cut-off stay null, found ones are kept.
    EXPECT_EQ(tuner.driver.GetSignalEx, nullptr);
    EXPECT_EQ(tuner.driver.CheckForDVB == nullptr, name == "CheckForDVB");
  }
}

TEST_F(LifecycleTest, WithoutSetFilterOneFatalLineAndCloseCallsOnlyWhatWasFound) {
  fake().missing = {"SetFilter"};
  EXPECT_NE(tuner_init(tuner_, store_), 0);
  EXPECT_THAT(fake().lookups,
              ElementsAreArray(kAllEntryPoints.begin(), kAllEntryPoints.begin() + 8));
  EXPECT_EQ(log_.messages().back(), "Fatal: GetProcAddress(SetFilter) failed.");
  tuner_close(tuner_);
  // DelFilter was never looked up, so no filter is removed.
  EXPECT_THAT(fake().calls, ElementsAre("StopDVB()"));
  EXPECT_EQ(fake().unloads, 1);
  EXPECT_EQ(fake().calls_while_unloaded, 0);
}

struct FailureCase {
  const char* name;
  bool load_fails;
  std::map<std::string, int32_t> results;
  std::vector<std::string> last_lines;
  std::vector<std::string> calls;
};

TEST_F(LifecycleTest, OpeningFailures) {
  const FailureCase cases[] = {
      // The loader's reason follows the fatal line.
      {"no library", true, {}, {"LoadLibrary(libfake.so) failed.", "fake: no such file"}, {}},
      {"no receiver", false, {{"CheckForDVB", 0}}, {"CheckForDVB() failed."}, {"CheckForDVB()"}},
      {"not started",
       false,
       {{"StartDVB", 0}},
       {"StartDVB() failed."},
       {"CheckForDVB()", "StartDVB()"}},
      {"channel refused",
       false,
       {{"SetChannel", 0}},
       {"SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000) failed."},
       {"CheckForDVB()", "StartDVB()", kChannel}},
      {"filter refused",
       false,
       {{"SetFilter(256, 2, 1)", 0}},
       {"SetFilter(pid=256) failed."},
       {"CheckForDVB()", "StartDVB()", kChannel, "SetFilter(18, 2, 1)", "SetFilter(256, 2, 1)"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_fake();
    log_.clear();
    fake().load_fails = c.load_fails;
    fake().results = c.results;
    Tuner tuner = tuner_;
    EXPECT_NE(tuner_init(tuner, store_), 0);
    const std::vector<std::string> lines = log_.messages();
    ASSERT_GE(lines.size(), c.last_lines.size());
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<long>(c.last_lines.size()), lines.end()),
        c.last_lines);
    EXPECT_EQ(fake().calls, c.calls);
    // A failure undoes nothing: the library stays loaded.
    EXPECT_EQ(fake().unloads, 0);
    EXPECT_EQ(tuner.driver.loaded(), !c.load_fails);
  }
}

TEST_F(LifecycleTest, TuningParameterFailureStopsBeforeTheLibrary) {
  store_["tuner"] = "1 V 2";
  EXPECT_NE(tuner_init(tuner_, store_), 0);
  EXPECT_THAT(log_.messages(), ElementsAre("** conf_list: lnb=9750000 10600000 11700000",
                                           "** conf_list: tuner=1 V 2"));
  EXPECT_THAT(fake().loads, IsEmpty());
}

TEST_F(LifecycleTest, IncorrectDiseqcFailsTheOpening) {
  store_["diseqc"] = "HIGH_BAND";
  EXPECT_NE(tuner_init(tuner_, store_), 0);
  const std::vector<std::string> lines = log_.messages();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[lines.size() - 2], "incorrect diseqc");
  EXPECT_THAT(fake().calls, ElementsAre("CheckForDVB()", "StartDVB()"));
}

TEST_F(LifecycleTest, StopDvbRefusedClosingGoesOn) {
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  fake().results["StopDVB"] = 0;
  log_.clear();
  tuner_close(tuner_);
  EXPECT_THAT(log_.messages(), ElementsAre("StopDVB failed."));
  EXPECT_EQ(fake().unloads, 1);
}

TEST_F(LifecycleTest, CloseAfterAFailedLoadCallsNothingAndReinitLoadsAgain) {
  fake().load_fails = true;
  EXPECT_NE(tuner_init(tuner_, store_), 0);
  tuner_close(tuner_);
  EXPECT_THAT(fake().calls, IsEmpty());
  EXPECT_EQ(fake().unloads, 0);

  fake().load_fails = false;
  EXPECT_EQ(tuner_reinit(tuner_, store_), 0);
  EXPECT_THAT(fake().loads, ElementsAre("libfake.so", "libfake.so"));
  EXPECT_THAT(fake().calls, ElementsAre("CheckForDVB()", "StartDVB()", kChannel,
                                        "SetFilter(18, 2, 1)", "SetFilter(256, 2, 1)"));
  EXPECT_EQ(fake().calls_while_unloaded, 0);
}

TEST_F(LifecycleTest, ReinitRepeatsTheWholeSequence) {
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  std::vector<std::string> first = log_.messages();
  std::vector<std::string> first_calls = fake().calls;
  log_.clear();
  fake().calls.clear();
  fake().lookups.clear();
  ASSERT_EQ(tuner_reinit(tuner_, store_), 0);
  EXPECT_EQ(log_.messages(), first);
  EXPECT_EQ(fake().lookups, kAllEntryPoints);
  std::vector<std::string> expected{"DelFilter(7)", "DelFilter(8)", "StopDVB()"};
  expected.insert(expected.end(), first_calls.begin(), first_calls.end());
  EXPECT_EQ(fake().calls, expected);
  EXPECT_EQ(fake().unloads, 1);
  EXPECT_EQ(tuner_.pids->pid_filter[18], 9);
}

TEST_F(LifecycleTest, SectionModeAtOpening) {
  store_["ss1"] = "1";
  store_["ss1_mac_filter"] = "0102030405??";
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  std::vector<std::string> m = log_.messages();
  EXPECT_THAT(std::vector<std::string>(m.end() - 3, m.end()),
              ElementsAre("** conf_int: ss1=1", "** conf_string: ss1_mac_filter=0102030405??",
                          "** conf_string: service="));
  EXPECT_THAT(fake().calls, ElementsAre("CheckForDVB()", "StartDVB()", kChannel,
                                        "SetBitFilter(18, 12)", "SetBitFilter(256, 12)"));
  EXPECT_EQ(fake().callbacks, (std::vector<DataCallback>{section_callback, section_callback}));
  EXPECT_EQ(fake().bit_data, build_mac_filter("0102030405??").data);
}

// A stop requested while a driver call runs ends the opening before its next
// step, with kTunerStopped and no line of its own; the closing then stops the
// receiver and removes no filter, as none was installed.
TEST_F(LifecycleTest, StopRequestEndsTheOpeningBeforeItsNextStep) {
  struct Case {
    const char* during;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"CheckForDVB", {"CheckForDVB()"}},
      {"StartDVB", {"CheckForDVB()", "StartDVB()"}},
      {"SetChannel", {"CheckForDVB()", "StartDVB()", kChannel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.during);
    reset_fake();
    log_.clear();
    std::atomic<bool> stop{false};
    Tuner tuner = tuner_;
    tuner.stop = &stop;
    fake().before_call = [&](const std::string& name) {
      if (name == c.during) stop.store(true);
    };
    EXPECT_EQ(tuner_init(tuner, store_), kTunerStopped);
    EXPECT_EQ(fake().calls, c.calls);
    const std::vector<std::string> lines = log_.messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().find("failed"), std::string::npos) << lines.back();
    fake().calls.clear();
    tuner_close(tuner);
    EXPECT_THAT(fake().calls, ElementsAre("StopDVB()"));
    EXPECT_EQ(fake().unloads, 1);
  }
  // Requested before: nothing is loaded.
  reset_fake();
  std::atomic<bool> stop{true};
  Tuner tuner = tuner_;
  tuner.stop = &stop;
  EXPECT_EQ(tuner_init(tuner, store_), kTunerStopped);
  EXPECT_THAT(fake().loads, IsEmpty());
}

// A driver whose thread goes on delivering after StopDVB, through the
// callback its filter was given: the deliveries are dropped, never passed to
// the intake, and the library, once it has delivered late, is never unloaded
// again (reported once, with the filter and PID of the first).
class LateDeliveryTest : public LifecycleTest {
 protected:
  LateDeliveryTest() {
    tuner_.late = &watch_;
    tuner_.intake = {count_transport, count_section};
    reached_ = 0;
  }
  ~LateDeliveryTest() override { join(); }

  static void count_transport(uint8_t*, int32_t) { ++reached_; }
  static void count_section(uint8_t*, int32_t) { ++reached_; }

  // From StopDVB on, a thread delivers a packet of PID 18 through the first
  // filter's callback: every millisecond until the closing has seen one come
  // late, then every `every` for `for_ms`.
  void deliver_after_stop(std::chrono::milliseconds for_ms, std::chrono::milliseconds every) {
    ASSERT_FALSE(fake().callbacks.empty());
    const DataCallback callback = fake().callbacks.front();
    fake().before_call = [this, callback, for_ms, every](const std::string& name) {
      if (name != "StopDVB") return;
      delivering_.store(true);
      thread_ = std::thread([this, callback, for_ms, every] {
        std::array<uint8_t, 188> packet{0x47, 0x00, 0x12, 0x10};
        const auto seen_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (watch_.count.load() == 0 && std::chrono::steady_clock::now() < seen_by) {
          callback(packet.data(), static_cast<int32_t>(packet.size()));
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto end = std::chrono::steady_clock::now() + for_ms;
        while (std::chrono::steady_clock::now() < end) {
          callback(packet.data(), static_cast<int32_t>(packet.size()));
          std::this_thread::sleep_for(every);
        }
        delivering_.store(false);
      });
    };
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  static std::atomic<int> reached_;
  LateDeliveryWatch watch_;
  std::atomic<bool> delivering_{false};
  std::thread thread_;
};

std::atomic<int> LateDeliveryTest::reached_{0};

struct LateRun {
  const char* name;
  int for_ms;
  int every_ms;
};

void PrintTo(const LateRun& r, std::ostream* os) { *os << r.name; }

class LateDeliveries : public LateDeliveryTest, public ::testing::WithParamInterface<LateRun> {};

TEST_P(LateDeliveries, ALibraryThatDeliveredLateIsNeverUnloadedAndNothingLateIsPassedOn) {
  const LateRun& r = GetParam();
  const std::string warning =
      "Warning: the driver delivered after DelFilter or StopDVB (filter 7, pid 18); such "
      "deliveries are dropped and its library stays loaded from now on.";
  // The third closing has no late delivery: the library stays loaded all the same.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fake().callbacks.clear();
    ASSERT_EQ(tuner_init(tuner_, store_), 0);
    if (round < 2) {
      deliver_after_stop(std::chrono::milliseconds(r.for_ms),
                         std::chrono::milliseconds(r.every_ms));
    } else {
      fake().before_call = nullptr;
    }
    log_.clear();
    reached_ = 0;
    tuner_close(tuner_);
    EXPECT_EQ(fake().unloads, 0);
    EXPECT_FALSE(tuner_.driver.loaded());
    join();
    EXPECT_EQ(reached_.load(), 0);
    if (round == 0) {
      EXPECT_THAT(log_.messages(), ElementsAre(warning));
    } else {
      EXPECT_THAT(log_.messages(), IsEmpty());
    }
  }
}

const LateRun kLateRuns[] = {
    {"for_200_ms", 200, 5},
    // Pauses longer than the quiet the closing waits for.
    {"pausing_150_ms", 600, 150},
    // Still delivering when the closing's wait has run out.
    {"for_1000_ms", 1000, 5},
};
INSTANTIATE_TEST_SUITE_P(Drivers, LateDeliveries, ::testing::ValuesIn(kLateRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// A delivery between the last DelFilter and StopDVB breaks the rules as
// much: it is dropped, and its thread may go on after StopDVB.
TEST_F(LateDeliveryTest, ADeliveryAfterTheFiltersAreRemovedIsDroppedAndKeepsTheLibrary) {
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  ASSERT_FALSE(fake().callbacks.empty());
  const DataCallback callback = fake().callbacks.front();
  std::array<uint8_t, 188> packet{0x47, 0x00, 0x12, 0x10};
  // Passed on while the filter is there.
  callback(packet.data(), static_cast<int32_t>(packet.size()));
  EXPECT_EQ(reached_.load(), 1);
  fake().before_call = [&](const std::string& name) {
    if (name == "StopDVB") callback(packet.data(), static_cast<int32_t>(packet.size()));
  };
  const uint64_t dropped = dropped_deliveries();
  log_.clear();
  tuner_close(tuner_);
  EXPECT_EQ(reached_.load(), 1);
  EXPECT_EQ(dropped_deliveries(), dropped + 1);
  EXPECT_EQ(fake().unloads, 0);
  EXPECT_THAT(log_.messages(),
              ElementsAre("Warning: the driver delivered after DelFilter or StopDVB (filter 7, "
                          "pid 18); such deliveries are dropped and its library stays loaded "
                          "from now on."));
}

// A thread left over from an earlier opening calls that opening's callback;
// the next opening's deliveries go through.
TEST_F(LateDeliveryTest, AnEarlierOpeningsCallbackIsToldFromTheCurrentOne) {
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  const DataCallback earlier = fake().callbacks.front();
  tuner_close(tuner_);
  fake().callbacks.clear();
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  const DataCallback current = fake().callbacks.front();
  EXPECT_NE(current, earlier);
  std::array<uint8_t, 188> packet{0x47, 0x00, 0x12, 0x10};
  earlier(packet.data(), static_cast<int32_t>(packet.size()));
  EXPECT_EQ(reached_.load(), 0);
  current(packet.data(), static_cast<int32_t>(packet.size()));
  EXPECT_EQ(reached_.load(), 1);
}

// While the tuner runs, a followed service's filter is removed when its
// tables move; a driver that goes on delivering for it after DelFilter has
// returned is told by the packets' PID: such deliveries are dropped, counted
// and said once, and whatever is still filtered goes through.
class RemovedFilterTest : public LateDeliveryTest {
 protected:
  RemovedFilterTest() {
    if (tuner_init(tuner_, store_) != 0 || fake().callbacks.empty()) {
      ADD_FAILURE() << "the tuner did not open";
      return;
    }
    add(kRemoved);
    callback_ = fake().callbacks.back();
  }
  ~RemovedFilterTest() override { tuner_close(tuner_); }

  void add(int32_t pid) {
    add_service_filter(tuner_.driver, pids_, filters_, tuner_.callbacks.transport, pid, 0);
  }
  void remove(int32_t pid) { remove_service_filter(tuner_.driver, filters_, pid, 0); }

  // Whether one delivery of `bytes` reached the intake.
  bool passed(std::vector<uint8_t> bytes) {
    const int before = reached_.load();
    callback_(bytes.data(), static_cast<int32_t>(bytes.size()));
    return reached_.load() > before;
  }

  // The service's, removed below (18 and 256 have filters of pids).
  static constexpr int32_t kRemoved = 4096;
  ServiceFilters filters_;
  DataCallback callback_ = nullptr;
};

// `pids` packets of `pid` one after the other, then `tail` bytes of one more.
std::vector<uint8_t> packets(std::initializer_list<int32_t> pids, int32_t tail = 0) {
  std::vector<uint8_t> bytes;
  auto append = [&bytes](int32_t pid, int32_t length) {
    std::array<uint8_t, 188> packet{0x47, static_cast<uint8_t>(pid >> 8),
                                    static_cast<uint8_t>(pid & 0xFF), 0x10};
    bytes.insert(bytes.end(), packet.begin(), packet.begin() + length);
  };
  int32_t last = 0;
  for (const int32_t pid : pids) {
    append(pid, 188);
    last = pid;
  }
  if (tail > 0) append(last, tail);
  return bytes;
}

// The same bytes, cut: they begin `skip` bytes into the first packet.
std::vector<uint8_t> from_byte(std::vector<uint8_t> bytes, std::size_t skip) {
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(skip));
  return bytes;
}

TEST_F(RemovedFilterTest, DeliveriesForTheRemovedFilterAreDroppedTheOthersPass) {
  struct Case {
    const char* name;
    std::vector<uint8_t> delivery;
    bool passes;
  };
  const int32_t k = kRemoved;
  const Case cases[] = {
      {"its packets", packets({k, k, k}), false},
      {"its packet and a fragment", packets({k}, 100), false},
      {"its packets cut anywhere", from_byte(packets({k, k, k}), 50), false},
      {"a packet of pids", packets({18}), true},
      {"pids' packets cut anywhere", from_byte(packets({18, 18, 18}), 50), true},
      {"its packet beside one of pids", packets({k, 18}), true},
      // Nothing tells whose it is.
      {"a fragment without a whole packet", from_byte(packets({k}), 88), true},
      {"a PID that never had a filter", packets({4097}), true},
  };
  // While the filter is there its packets pass.
  EXPECT_TRUE(passed(packets({k})));
  remove(kRemoved);
  const uint64_t dropped = dropped_deliveries();
  log_.clear();
  uint64_t drops = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passed(c.delivery), c.passes);
    if (!c.passes) ++drops;
  }
  EXPECT_EQ(dropped_deliveries(), dropped + drops);
  // Said once, with the filter that was removed.
  EXPECT_THAT(log_.messages(),
              ElementsAre("Warning: the driver delivered after DelFilter removed its filter "
                          "(filter 9, pid 4096); such deliveries are dropped."));
  // Installed again, its filter's packets pass again.
  add(kRemoved);
  EXPECT_TRUE(passed(packets({k, k})));
}

// A filter that DelFilter did not remove still delivers by right, and a
// filter that SetFilter refused to install again leaves the removed one's
// deliveries dropped.
TEST_F(RemovedFilterTest, OnlyWhatDelFilterRemovedIsDropped) {
  fake().results["DelFilter(9)"] = 0;
  remove(kRemoved);
  EXPECT_TRUE(passed(packets({kRemoved})));
  add(kRemoved);
  fake().results.erase("DelFilter(9)");
  fake().results["SetFilter(4096, 2, 1)"] = 0;
  remove(kRemoved);
  add(kRemoved);
  EXPECT_FALSE(passed(packets({kRemoved})));
}

// The next opening starts with every gate open.
TEST_F(RemovedFilterTest, TheNextOpeningPassesThePidAgain) {
  remove(kRemoved);
  EXPECT_FALSE(passed(packets({kRemoved})));
  tuner_close(tuner_);
  fake().callbacks.clear();
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  filters_ = {};
  add(kRemoved);
  callback_ = fake().callbacks.back();
  EXPECT_TRUE(passed(packets({kRemoved})));
}

// Several delivery threads deliver packets of the removed PID and of pids
// while the filter is removed and installed again, over and over: a
// delivery that begins after DelFilter has returned and ends before the
// next installation never reaches the intake, and one of pids always does.
TEST_F(RemovedFilterTest, SeveralDeliveryThreadsSeeEveryRemoval) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 200;
  // Counts up around each removal and installation: 4n while the filter is
  // installed, 4n + 2 once DelFilter has returned; 4n + 1 and 4n + 3 while
  // it is being removed or installed.
  std::atomic<int> phase{0};
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::array<std::atomic<int>, kThreads> deliveries{};
  static thread_local int reached_here;
  struct Tap {
    static void count(uint8_t*, int32_t) { ++reached_here; }
  };
  tuner_.intake.transport = Tap::count;
  // The session was opened with the counting intake; open one with the tap.
  tuner_close(tuner_);
  fake().callbacks.clear();
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  filters_ = {};
  add(kRemoved);
  const DataCallback callback = fake().callbacks.back();
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> removed = packets({kRemoved, kRemoved});
      std::vector<uint8_t> kept = packets({18});
      while (!done.load()) {
        const int before = phase.load();
        reached_here = 0;
        callback(removed.data(), static_cast<int32_t>(removed.size()));
        // Within one phase: dropped while removed, passed while installed.
        if (phase.load() == before && before % 2 == 0 && (reached_here != 0) != (before % 4 == 0)) {
          ++faults;
        }
        reached_here = 0;
        callback(kept.data(), static_cast<int32_t>(kept.size()));
        if (reached_here == 0) ++faults;
        ++deliveries[static_cast<std::size_t>(t)];
      }
    });
  }
  // Each phase lasts until every thread has begun and ended a delivery in it.
  auto every_thread_delivers = [&] {
    std::array<int, kThreads> seen{};
    for (std::size_t t = 0; t < kThreads; ++t) seen[t] = deliveries[t].load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::size_t t = 0; t < kThreads; ++t) {
      while (deliveries[t].load() < seen[t] + 2) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
      }
    }
    return true;
  };
  bool delivered = true;
  for (int round = 0; round < kRounds && delivered; ++round) {
    ++phase;
    remove(kRemoved);
    ++phase;
    delivered = every_thread_delivers();
    ++phase;
    add(kRemoved);
    ++phase;
    delivered = delivered && every_thread_delivers();
  }
  done.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(delivered) << "a delivery thread made no delivery for 20 s";
  EXPECT_EQ(faults.load(), 0);
}

TEST_F(LateDeliveryTest, AWellBehavedDriverIsUnloadedWithoutALine) {
  ASSERT_EQ(tuner_init(tuner_, store_), 0);
  log_.clear();
  tuner_close(tuner_);
  EXPECT_EQ(fake().unloads, 1);
  EXPECT_THAT(log_.messages(), IsEmpty());
}

}  // namespace
}  // namespace tesmira::tuner_test
