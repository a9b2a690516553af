// Stopping the program from outside: every stop signal closes the tuner, a
// stop during start-up ends it at its next step, and a driver call that never
// returns cannot hold the stop, nor the status line, for long: the stop says
// at once what it waits for, and a second stop request ends it there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

const std::string kReinit = "Datastream lost. Reinit tuner count = ";
const std::string kStopDuringStartUp = "Stop requested during start-up.";
// The stop's bound (10 s), and room for a loaded machine around it.
constexpr auto kStopBound = std::chrono::seconds(10);
constexpr auto kPastTheBound = kStopBound + std::chrono::seconds(15);

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(Stop, EveryStopSignalClosesTheTunerAndEndsWithZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    SimRun run(kTunedDefaultSky + "pids = 256\n");
    ASSERT_TRUE(run.start_up());
    run.process().signal(sig);
    EXPECT_EQ(run.process().wait_exit(), 0);
    const std::vector<std::string> trace = run.trace();
    ASSERT_GE(trace.size(), 2U);
    EXPECT_EQ(trace[trace.size() - 2], "DelFilter(1) = 1");
    EXPECT_EQ(trace.back(), "StopDVB() = 1");
  }
}

// A channel command that takes 3 s, and a stop while it runs: start-up ends
// once it returns, before the filters, and closes what it opened.
TEST(Stop, DuringASlowStartEndsItAtTheNextStepAndClosesTheTuner) {
  SimRun run(kTunedDefaultSky + "pids = 256\n", "delay.SetChannel = 3000\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.process().wait_for_substr("Freq=11778000 SR=27500000"));
  run.process().signal(SIGTERM);
  EXPECT_EQ(run.process().wait_exit(), 0);
  const std::vector<std::string> m = run.process().messages();
  EXPECT_TRUE(has(m, kStopDuringStartUp));
  EXPECT_FALSE(has(m, kLegendLast));
  EXPECT_THAT(run.trace(), ::testing::ElementsAre("CheckForDVB() = 1", "StartDVB() = 1",
                                                  kChannelCall, "StopDVB() = 1"));
}

// A stop while a slow StartDVB runs that then fails: the failure wins, as
// the same failed start without the stop: exit code 1, nothing closed.
TEST(Stop, DuringAStartThatFailsEndsAsTheFailedStart) {
  SimRun run(kTunedDefaultSky + "pids = 256\n", "delay.StartDVB = 3000\nfail.StartDVB = always\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_trace(
      [](const std::vector<std::string>& t) { return has(t, "CheckForDVB() = 1"); }));
  run.process().signal(SIGINT);
  EXPECT_EQ(run.process().wait_exit(), 1);
  const std::vector<std::string> m = run.process().messages();
  expect_in_order(m, {"StartDVB() failed.", "Initialization failed !"});
  EXPECT_FALSE(has(m, kStopDuringStartUp));
  EXPECT_THAT(run.trace(), ::testing::ElementsAre("CheckForDVB() = 1", "StartDVB() = 0"));
}

// A driver call that never returns, at start-up or in a re-initialisation:
// SIGTERM ends the program within the bound anyway, with the exit code of a
// stop that did not close the tuner and a line that names the call. Before
// that, the call is named while it hangs.
struct Hang {
  const char* name;
  const char* sim;                       // the receiver's settings
  const char* call;                      // the entry point that hangs
  bool in_reinit;                        // after start-up, in a re-initialisation
  const char* filters = "pids = 256\n";  // the settings that ask for filters
};

void PrintTo(const Hang& h, std::ostream* os) { *os << h.name; }

class HungDriver : public ::testing::TestWithParam<Hang> {};

TEST_P(HungDriver, StopEndsTheProgramWithinTheBoundAndTheStatusLineGoesOn) {
  const Hang& h = GetParam();
  // Every batch slow, so that a client makes the watchdog re-initialise.
  SimRun run(kTunedDefaultSky + h.filters +
                 "refresh = 1\nlog_send_info = 0\nmax_buffering_time = 100\n"
                 "kicker_stream_speed = 2000000000\n",
             h.sim);
  ASSERT_TRUE(run.start());
  const std::string named = std::string("Driver call ") + h.call + "() has not returned for ";
  TcpClient client;
  if (h.in_reinit) {
    ASSERT_TRUE(run.process().wait_for_line(kLegendLast));
    run.dir().write("hang", "");
    ASSERT_TRUE(connect_to_stream(client, run.port()));
    // The status line goes on while the call hangs, and names it once.
    ASSERT_TRUE(wait_count_reading(run.process(), client, named, 1));
    const size_t status = run.process().messages().size();
    ASSERT_TRUE(poll_until(
        [&] {
          const std::vector<std::string> m = run.process().messages();
          return count_starting(
                     std::vector<std::string>(m.begin() + static_cast<long>(status), m.end()),
                     "in: ") >= 2;
        },
        [&] { client.read_for(std::chrono::milliseconds(20)); }));
    EXPECT_EQ(count_starting(run.process().messages(), named), 1);
  } else {
    // Start-up waits in the call: there is no legend to wait for.
    ASSERT_TRUE(run.process().wait_for_substr("** conf_string: kelvane="));
    // The call is under way, so the stop cannot end the start before it.
    ASSERT_TRUE(run.wait_trace(
        [&](const std::vector<std::string>& t) { return has(t, std::string(h.call) + " hangs"); }));
    // No status line runs yet; the call is named all the same, while it hangs.
    ASSERT_TRUE(run.process().wait_for_substr(named, std::chrono::seconds(60)));
    EXPECT_EQ(count_starting(run.process().messages(), named), 1);
  }
  run.process().signal(SIGTERM);
  EXPECT_EQ(run.process().wait_exit(kPastTheBound), kExitStopNotClosed);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_FALSE(m.empty());
  EXPECT_THAT(m.back(), ::testing::MatchesRegex(std::string("Stop: driver call ") + h.call +
                                                "\\(\\) has not returned for [0-9]+ s; the "
                                                "program ends without closing the tuner\\."));
}

const Hang kHangs[] = {
    {"StartDVB_at_start_up", "hang.StartDVB = 1\n", "StartDVB", false},
    {"SetChannel_at_start_up", "hang.SetChannel = 1\n", "SetChannel", false},
    // The first StopDVB is a re-initialisation's.
    {"StopDVB_in_a_reinit", "hang.StopDVB = 1\n", "StopDVB", true},
    // Each opening loads the library anew: its channel command hangs once the file is there.
    {"SetChannel_in_a_reinit", "hang.SetChannel = always\nhang_when = hang\n", "SetChannel", true},
    // The service's own filter for its PAT, the first that the opening installs.
    {"service_SetFilter_in_a_reinit", "hang.SetFilter = always\nhang_when = hang\n", "SetFilter",
     true, "service = 1\n"},
};
INSTANTIATE_TEST_SUITE_P(Calls, HungDriver, ::testing::ValuesIn(kHangs),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver call that does not return, at start-up or in the final close: the
// stop says at once what it waits for and how to end it sooner, and a second
// stop request ends the program there, before the bound, without closing the
// tuner. Told apart from the bound's end by the last line, not by the time.
struct SecondStop {
  const char* name;
  const char* sim;      // the receiver's settings
  const char* call;     // the entry point that hangs
  bool after_start_up;  // the hang is the final close's
  int first, second;    // the two signals
};

void PrintTo(const SecondStop& s, std::ostream* os) { *os << s.name; }

class SecondStopRequest : public ::testing::TestWithParam<SecondStop> {};

TEST_P(SecondStopRequest, SaysWhatTheStopWaitsForAndEndsAtOnce) {
  const SecondStop& s = GetParam();
  SimRun run(kTunedDefaultSky + "pids = 256\n", s.sim);
  ASSERT_TRUE(run.start());
  const std::string hangs = std::string(s.call) + " hangs";
  if (s.after_start_up) {
    // The close's call hangs only once the stop is under way.
    ASSERT_TRUE(run.process().wait_for_line(kLegendLast));
  } else {
    ASSERT_TRUE(run.wait_trace([&](const std::vector<std::string>& t) { return has(t, hangs); }));
  }
  run.process().signal(s.first);
  const std::string waits =
      std::string("Stop: waiting for driver call ") + s.call + "() to return, ";
  ASSERT_TRUE(run.process().wait_for_substr(waits));
  const std::vector<std::string> said = lines_starting(run.process().messages(), {waits});
  ASSERT_EQ(said.size(), 1U);
  EXPECT_THAT(said[0], ::testing::MatchesRegex(
                           "Stop: waiting for driver call [A-Za-z]+\\(\\) to return, (10|[1-9]) s "
                           "at most; a second stop request \\(Ctrl-C, SIGTERM\\) ends the "
                           "program at once without closing the tuner\\."));
  run.process().signal(s.second);
  EXPECT_EQ(run.process().wait_exit(kPastTheBound), kExitStopNotClosed);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(),
            "Stop: a second stop request; the program ends now without closing the tuner.");
  EXPECT_EQ(count_starting(m, "Stop: driver call "), 0) << "the bound ended it, not the request";
}

const SecondStop kSecondStops[] = {
    {"StartDVB_at_start_up_then_SIGTERM", "hang.StartDVB = 1\n", "StartDVB", false, SIGINT,
     SIGTERM},
    {"StartDVB_at_start_up_then_SIGINT", "hang.StartDVB = 1\n", "StartDVB", false, SIGINT, SIGINT},
    // No re-initialisation: the first StopDVB is the final close's.
    {"StopDVB_in_the_close", "hang.StopDVB = 1\n", "StopDVB", true, SIGTERM, SIGTERM},
};
INSTANTIATE_TEST_SUITE_P(Calls, SecondStopRequest, ::testing::ValuesIn(kSecondStops),
                         [](const auto& info) { return std::string(info.param.name); });

// A channel command that takes 3 s and then fails, with a client connected
// meanwhile: the watchdog leaves the tuner to start-up, and after the failed
// start only the exit follows.
TEST(Stop, AFailedSlowStartEndsWithNothingButTheExit) {
  SimRun run(kTunedDefaultSky + "pids = 256\nlog_send_info = 0\nmax_buffering_time = 100\n",
             "delay.SetChannel = 3000\nfail.SetChannel = always\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.process().wait_for_substr("Freq=11778000 SR=27500000"));
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  EXPECT_EQ(run.process().wait_exit(), 1);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "Initialization failed !");
  // The watchdog's batches ran while start-up waited, and left the tuner alone.
  EXPECT_EQ(count_starting(m, "Tuner not started yet; re-initialisation skipped."), 1);
  for (const std::string& call : run.trace()) {
    EXPECT_EQ(call.rfind("DelFilter", 0), std::string::npos) << call;
    EXPECT_EQ(call.rfind("StopDVB", 0), std::string::npos) << call;
  }
}

// A driver whose thread goes on delivering after StopDVB: payload-only
// packets of the filter's PID whose payload is all 0xFF, which the
// generator's counter packets never are. The stream the client gets holds
// none of them, the program survives the re-initialisations (the library
// stays loaded, said once), and the stop counts what was dropped.
struct Late {
  const char* name;
  const char* sim;
};

void PrintTo(const Late& l, std::ostream* os) { *os << l.name; }

class LateDriver : public ::testing::TestWithParam<Late> {};

// Counts the late packets in a stream of whole packets.
class LatePackets {
 public:
  void feed(const std::string& bytes) {
    pending_ += bytes;
    size_t at = 0;
    for (; at + kPacketBytes <= pending_.size(); at += kPacketBytes) {
      const auto* p = reinterpret_cast<const uint8_t*>(pending_.data() + at);
      const bool payload_only = (p[3] & 0x30) == 0x10;
      const bool all_ff = std::all_of(p + 4, p + kPacketBytes, [](uint8_t b) { return b == 0xFF; });
      if (p[0] == 0x47 && payload_only && all_ff) ++count_;
    }
    pending_.erase(0, at);
  }
  uint64_t count() const { return count_; }

 private:
  std::string pending_;
  uint64_t count_ = 0;
};

TEST_P(LateDriver, NothingLateReachesTheClientAndTheProgramSurvivesReinitialisations) {
  SimRun run(kTunedDefaultSky +
                 "pids = 256\nlog_send_info = 0\nmax_buffering_time = 100\n"
                 "kicker_stream_speed = 2000000000\n",
             GetParam().sim);
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  LatePackets late;
  ASSERT_TRUE(
      poll_until([&] { return count_starting(run.process().messages(), kReinit + "12") >= 1; },
                 [&] { late.feed(client.read_for(std::chrono::milliseconds(20))); }));
  late.feed(client.read_for(std::chrono::milliseconds(200)));
  EXPECT_TRUE(run.process().running());
  EXPECT_EQ(late.count(), 0U);
  EXPECT_EQ(count_starting(run.process().messages(), "Warning: the driver delivered after"), 1);
  EXPECT_TRUE(has(run.process().messages(),
                  "Warning: the driver delivered after DelFilter or StopDVB (filter 1, pid 256); "
                  "such deliveries are dropped and its library stays loaded from now on."));
  client.close();
  EXPECT_EQ(run.stop(), 0);
  EXPECT_THAT(run.process().messages(),
              ::testing::Contains(::testing::MatchesRegex(
                  "Warning: [0-9]+ deliveries that the driver made after removing their filter "
                  "or after StopDVB were dropped\\.")));
}

const Late kLate[] = {
    {"for_300_ms", "late_delivery_ms = 300\n"},
    // Pauses longer than the quiet the closing waits for before it unloads.
    {"pausing_150_ms", "late_delivery_ms = 2000\nlate_delivery_every_ms = 150\n"},
};
INSTANTIATE_TEST_SUITE_P(Drivers, LateDriver, ::testing::ValuesIn(kLate),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesmira::e2e
