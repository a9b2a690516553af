#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup_rules.h"
#include "app/startup_sequence.h"
#include "log/log.h"
#include "tuner/driver.h"

namespace tesmira {
namespace {

using ::testing::ElementsAreArray;
using PC = platform::PriorityClass;

// The banner as the fake operations trace its logging.
const std::string kBannerLine = "log tesmira " TESMIRA_VERSION;

TEST(PriorityFor, MapsValuesToClassAndName) {
  struct Case {
    int32_t value;
    PC cls;
    std::string name;
  };
  const Case cases[] = {
      {0, PC::Normal, "Normal"},
      {1, PC::High, "High"},
      {2, PC::Realtime, "Realtime"},
      {3, PC::High, "High"},
      {-1, PC::High, "High"},
      {std::numeric_limits<int32_t>::min(), PC::High, "High"},
      {std::numeric_limits<int32_t>::max(), PC::High, "High"},
  };
  for (const Case& c : cases) {
    PriorityChoice got = priority_for(c.value);
    EXPECT_EQ(got.cls, c.cls) << c.value;
    EXPECT_EQ(got.name, c.name) << c.value;
  }
}

TEST(StatusPeriod, IsThe32BitProductWithThousand) {
  struct Case {
    int32_t refresh_s;
    int32_t period_ms;
  };
  const Case cases[] = {
      {1, 1000},
      {5, 5000},
      {0, 0},
      {-3, -3000},
      {2147483, 2147483000},
      // 2147484 * 1000 = 2147484000 wraps to 2147484000 - 2^32.
      {2147484, -2147483296},
      // 4294968 * 1000 = 4294968000 wraps to 704.
      {4294968, 704},
      {std::numeric_limits<int32_t>::min(), 0},
      {std::numeric_limits<int32_t>::max(), -1000},
  };
  for (const Case& c : cases) EXPECT_EQ(status_period_ms(c.refresh_s), c.period_ms) << c.refresh_s;
}

TEST(AffinityMask, OneBitForTheProcessorModulo32) {
  struct Case {
    int32_t processor;
    uint32_t mask;
  };
  const Case cases[] = {
      {0, 1U},
      {1, 2U},
      {31, 0x80000000U},
      {32, 1U},
      {33, 2U},
      {-2, 1U << 30},
      {-32, 1U},
      {-33, 0x80000000U},
      {std::numeric_limits<int32_t>::max(), 0x80000000U},
  };
  for (const Case& c : cases) EXPECT_EQ(affinity_mask(c.processor), c.mask) << c.processor;
}

// A fake world for the sequence: every operation appends to one trace, and
// so does every log line, so the test sees their exact interleaving.
struct Fake {
  static inline std::vector<std::string> trace;
  static inline std::map<std::string, int32_t> settings;
  static inline bool log_mutex_ok = true;
  static inline bool pids_ok = true;
  static inline bool outputs_ok = true;
  static inline int net_result = 0;
  static inline bool in_buffer_ok = true;
  static inline int tuner_result = 0;
  static inline void (*timer_procedure)() = nullptr;
  static inline std::string class_refused;     // what set_priority_class answers
  static inline std::string no_settings_file;  // what conf_load answers
  static inline bool settings_unreadable = false;
  // The step during which a stop request arrives; none when empty.
  static inline std::string stop_during;
  static inline bool stop = false;

  static void reset() {
    class_refused.clear();
    no_settings_file.clear();
    settings_unreadable = false;
    trace.clear();
    settings.clear();
    log_mutex_ok = pids_ok = outputs_ok = in_buffer_ok = true;
    net_result = tuner_result = 0;
    timer_procedure = nullptr;
    stop_during.clear();
    stop = false;
  }

  // Every step is traced through here, and a stop may arrive while it runs.
  static void step(const std::string& name) {
    trace.push_back(name);
    if (name == stop_during) stop = true;
  }

  static SettingsLoad conf_load(std::string_view extra) {
    trace.push_back("conf_load(" + std::string(extra) + ")");
    return SettingsLoad{settings_unreadable, no_settings_file};
  }
  static int32_t conf_int(const char* key, int32_t def) {
    auto it = settings.find(key);
    int32_t v = it != settings.end() ? it->second : def;
    trace.push_back(std::string("conf_int ") + key + "=" + std::to_string(v));
    return v;
  }
  static std::string set_priority_class(PC cls) {
    const char* names[] = {"Normal", "High", "Realtime"};
    trace.push_back(std::string("class ") + names[static_cast<int>(cls)]);
    return class_refused;
  }
  static void set_thread_priority_lowest() { trace.push_back("thread lowest"); }
  static bool log_create_mutex() {
    trace.push_back("log_mutex");
    return log_mutex_ok;
  }
  static void status_files_init() { trace.push_back("status_files_init"); }
  static void print_status() { trace.push_back("print_status"); }
  static bool set_timer(int64_t period_ms, void (*procedure)()) {
    timer_procedure = procedure;
    trace.push_back("set_timer " + std::to_string(period_ms));
    return true;
  }
  static bool load_pid_table() {
    step("load_pid_table");
    return pids_ok;
  }
  static bool outputs_read() {
    step("outputs_read");
    return outputs_ok;
  }
  static void outputs_start() { step("outputs_start"); }
  static int net_start() {
    step("net_start");
    return net_result;
  }
  static bool in_buffer_init() {
    step("in_buffer_init");
    return in_buffer_ok;
  }
  static int tuner_init() {
    step("tuner_init");
    return tuner_result;
  }
  static void set_process_affinity(uint32_t mask) {
    trace.push_back("affinity " + std::to_string(mask));
  }
  static void install_quit_signals() { trace.push_back("quit signals"); }
  static bool stop_requested() { return stop; }
  static void report_ready() { trace.push_back("ready"); }
  static void request_stop() { trace.push_back("request stop"); }
  static void run_message_loop() {
    trace.push_back("loop");
    // The timer's procedure is what the loop dispatches.
    if (timer_procedure != nullptr) timer_procedure();
  }
  static void tuner_close() { trace.push_back("tuner_close"); }

  static platform::TimeOfDay clock() { return {}; }
  static void write(const char* text, std::size_t length) {
    std::string line(text, length);
    // Drop "HH:MM:SS.hh " and the newline.
    trace.push_back("log " + line.substr(12, line.size() - 13));
  }

  static constexpr StartupOps ops{
      conf_load,          conf_int,
      set_priority_class, set_thread_priority_lowest,
      log_create_mutex,   install_quit_signals,
      stop_requested,     status_files_init,
      print_status,       set_timer,
      load_pid_table,     outputs_read,
      net_start,          in_buffer_init,
      tuner_init,         set_process_affinity,
      outputs_start,      report_ready,
      run_message_loop,   request_stop,
      tuner_close,
  };
};

class StartupSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::reset();
    previous_ = log_set_sink({Fake::clock, Fake::write});
  }
  void TearDown() override { log_set_sink(previous_); }

 private:
  LogSink previous_;
};

TEST_F(StartupSequence, RunsEveryStepInOrderAndStopsWithZero) {
  EXPECT_EQ(run_startup(Fake::ops), 0);
  EXPECT_THAT(Fake::trace, ElementsAreArray(std::vector<std::string>{
                               "conf_load()",
                               "conf_int priority=1",
                               "class High",
                               "log Priority: High",
                               "log_mutex",
                               "quit signals",
                               "conf_int refresh=1",
                               "status_files_init",
                               "print_status",
                               "set_timer 1000",
                               kBannerLine,
                               "load_pid_table",
                               "outputs_read",
                               "net_start",
                               "in_buffer_init",
                               "tuner_init",
                               "conf_int processor=-1",
                               "outputs_start",
                               "thread lowest",
                               "log !!",
                               "log !!  Legend: in=received from dvb, d=discontinuity,",
                               "log !!  c=client connection, s=sended to client, b=buffer size",
                               "log !!",
                               "ready",
                               "loop",
                               "print_status",
                               "request stop",
                               "tuner_close",
                           }));
}

// Where each failure ends the sequence: the exit code and the last entries.
TEST_F(StartupSequence, EarlyExitsEndRightAfterTheirStep) {
  struct Case {
    const char* what;
    void (*arrange)();
    int code;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      // Before anything else: the trace holds only the load.
      {"settings file unreadable", [] { Fake::settings_unreadable = true; }, 1, {"conf_load()"}},
      {"log mutex",
       [] { Fake::log_mutex_ok = false; },
       -1,
       {"log Priority: High", "log_mutex", "log Error on init log_mutex."}},
      {"bad pid", [] { Fake::pids_ok = false; }, 63, {kBannerLine, "load_pid_table"}},
      {"bad output", [] { Fake::outputs_ok = false; }, 1, {"load_pid_table", "outputs_read"}},
      {"input buffer", [] { Fake::in_buffer_ok = false; }, 1, {"net_start", "in_buffer_init"}},
      {"tuner",
       [] { Fake::tuner_result = 7; },
       1,
       {"in_buffer_init", "tuner_init", "log Initialization failed !"}},
  };
  for (const Case& c : cases) {
    Fake::reset();
    c.arrange();
    EXPECT_EQ(run_startup(Fake::ops), c.code) << c.what;
    ASSERT_GE(Fake::trace.size(), c.tail.size()) << c.what;
    std::vector<std::string> tail(Fake::trace.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                  Fake::trace.end());
    EXPECT_EQ(tail, c.tail) << c.what;
  }
}

// A class the system refuses: the line after the priority line says why,
// and start-up goes on.
TEST_F(StartupSequence, RefusedPriorityIsSaidRightAfterThePriorityLine) {
  Fake::class_refused = "nice -10 refused (Permission denied)";
  EXPECT_EQ(run_startup(Fake::ops), 0);
  const auto at = std::find(Fake::trace.begin(), Fake::trace.end(), "log Priority: High");
  ASSERT_NE(at, Fake::trace.end());
  ASSERT_NE(at + 1, Fake::trace.end());
  EXPECT_EQ(*(at + 1), "log Priority High not granted: nice -10 refused (Permission denied)");
  EXPECT_EQ(*(at + 2), "log_mutex");
}

// A stop request during start-up ends it before the next step with 0; the
// tuner is closed once its opening has begun and was ended by the stop. An
// opening that failed meanwhile is a failed start: 1, and nothing closed.
TEST_F(StartupSequence, StopDuringStartUpEndsBeforeTheNextStep) {
  struct Case {
    const char* during;
    int tuner_result;
    int code;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"load_pid_table", 0, 0, {"load_pid_table", "log Stop requested during start-up."}},
      {"net_start", 0, 0, {"net_start", "log Stop requested during start-up."}},
      {"in_buffer_init", 0, 0, {"in_buffer_init", "log Stop requested during start-up."}},
      {"tuner_init", 0, 0, {"tuner_init", "log Stop requested during start-up.", "tuner_close"}},
      {"tuner_init",
       kTunerStopped,
       0,
       {"tuner_init", "log Stop requested during start-up.", "tuner_close"}},
      {"tuner_init",
       kTunerFailure,
       1,
       {"in_buffer_init", "tuner_init", "log Initialization failed !"}},
  };
  for (const Case& c : cases) {
    Fake::reset();
    Fake::stop_during = c.during;
    Fake::tuner_result = c.tuner_result;
    EXPECT_EQ(run_startup(Fake::ops), c.code) << c.during << " " << c.tuner_result;
    ASSERT_GE(Fake::trace.size(), c.tail.size()) << c.during;
    std::vector<std::string> tail(Fake::trace.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                  Fake::trace.end());
    EXPECT_EQ(tail, c.tail) << c.during << " " << c.tuner_result;
  }
}

// No settings file: the line that says so comes right after the banner.
TEST_F(StartupSequence, MissingSettingsFileIsSaidRightAfterTheBanner) {
  Fake::no_settings_file = "settings file tesmira.ini not found in /x";
  EXPECT_EQ(run_startup(Fake::ops), 0);
  const auto at = std::find(Fake::trace.begin(), Fake::trace.end(), kBannerLine);
  ASSERT_NE(at, Fake::trace.end());
  ASSERT_NE(at + 1, Fake::trace.end());
  EXPECT_EQ(*(at + 1), "log settings file tesmira.ini not found in /x");
}

// The ignored arguments' warnings come right after the banner, and start-up goes on.
TEST_F(StartupSequence, ArgumentWarningsComeRightAfterTheBanner) {
  EXPECT_EQ(run_startup(Fake::ops, {"Argument one", "Argument two"}), 0);
  const auto at = std::find(Fake::trace.begin(), Fake::trace.end(), kBannerLine);
  ASSERT_NE(at, Fake::trace.end());
  ASSERT_GE(Fake::trace.end() - at, 4);
  EXPECT_EQ(*(at + 1), "log Argument one");
  EXPECT_EQ(*(at + 2), "log Argument two");
  EXPECT_EQ(*(at + 3), "load_pid_table");
  EXPECT_EQ(Fake::trace.back(), "tuner_close");
}

TEST_F(StartupSequence, NetworkFailureDoesNotStopStartUp) {
  Fake::net_result = 1;
  EXPECT_EQ(run_startup(Fake::ops), 0);
  EXPECT_EQ(Fake::trace.back(), "tuner_close");
}

TEST_F(StartupSequence, SettingsShapePriorityPeriodAndAffinity) {
  struct Case {
    int32_t priority, refresh, processor;
    std::string priority_line, timer, affinity;
  };
  const Case cases[] = {
      {0, 5, 0, "log Priority: Normal", "set_timer 5000", "affinity 1"},
      {2, 0, 33, "log Priority: Realtime", "set_timer 0", "affinity 2"},
      {-1, -2, -2, "log Priority: High", "set_timer -2000", "affinity 1073741824"},
      {3, 4294968, -1, "log Priority: High", "set_timer 704", ""},
  };
  for (const Case& c : cases) {
    Fake::reset();
    Fake::settings = {{"priority", c.priority}, {"refresh", c.refresh}, {"processor", c.processor}};
    EXPECT_EQ(run_startup(Fake::ops), 0);
    const auto& t = Fake::trace;
    auto has = [&](const std::string& s) { return std::find(t.begin(), t.end(), s) != t.end(); };
    EXPECT_TRUE(has(c.priority_line)) << c.priority;
    EXPECT_TRUE(has(c.timer)) << c.refresh;
    // The affinity is set right after the processor lookup, before the
    // outputs' thread starts (which then inherits it).
    auto lookup =
        std::find(t.begin(), t.end(), "conf_int processor=" + std::to_string(c.processor));
    ASSERT_NE(lookup, t.end());
    if (c.affinity.empty()) {
      EXPECT_EQ(*(lookup + 1), "outputs_start");
    } else {
      EXPECT_EQ(*(lookup + 1), c.affinity);
    }
  }
}

}  // namespace
}  // namespace tesmira
