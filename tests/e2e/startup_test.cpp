// The program's start-up as seen from outside: its log lines, their order and
// its exit codes, run in a fresh working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

const std::vector<std::string> kLegend = {
    "!!",
    "!!  Legend: in=received from dvb, d=discontinuity,",
    "!!  c=client connection, s=sended to client, b=buffer size",
    "!!",
};
using ::testing::IsEmpty;

const std::string kFirstStatus = "in: , d: 0, c: off, s: , b: ";

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(Startup, WithoutSettingsFileEveryDefaultAppliesAndTheTunerFails) {
  SimRun run(SimRun::NoSettingsFile{});
  ASSERT_EQ(run.run_to_end(), 1);
  const std::vector<std::string> m = run.process().messages();
  // Until the network starts, the main thread is the only one writing. Right
  // after the banner: no file, where it was looked for, the defaults.
  const std::vector<std::string> alone = {
      "** conf_int: priority=1",
      "Priority: High",
      "** conf_int: refresh=1",
      "** conf_string: metrics_file=",
      "** conf_string: status_file=",
      kFirstStatus,
      kBanner,
      "settings file tesmira.ini not found in " +
          std::filesystem::canonical(run.dir().path()).string() +
          " (the working directory): every setting has its default.",
      "** conf_list: pids=",
      "** conf_int: pump_buffer=500",
  };
  ASSERT_GE(m.size(), alone.size());
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 10), alone);
  expect_in_order(m, {
                         "** conf_int: pump_buffer=500",
                         "** conf_int: inbuffer_size=20000000",
                         "** conf_list: lnb=9750000 10600000 11700000",
                         "** conf_list: tuner=",
                         "** conf_string: kelvane=kelvane.dll",
                         "LoadLibrary(kelvane.dll) failed.",
                         "Initialization failed !",
                     });
  EXPECT_EQ(without_server_lines(m).back(), "Initialization failed !");
  EXPECT_FALSE(contains(m, "!!"));
  EXPECT_FALSE(contains(m, "** conf_int: processor=-1"));
}

// A named pipe without a writer would hold the open for good: it is not
// read, the line says so first of all, and start-up goes on with the defaults.
TEST(Startup, ASettingsFileThatIsAFifoDoesNotHoldStartUp) {
  SimRun run(SimRun::NoSettingsFile{});
  ASSERT_EQ(mkfifo(run.dir().file("tesmira.ini").c_str(), 0600), 0);
  ASSERT_EQ(run.run_to_end(), 1);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_GE(m.size(), 2U);
  EXPECT_EQ(m[0],
            "settings file tesmira.ini is a named pipe (FIFO), not a regular file: it is not read, "
            "every setting has its default.");
  EXPECT_EQ(m[1], "** conf_int: priority=1");
  EXPECT_EQ(without_server_lines(m).back(), "Initialization failed !");
}

TEST(Startup, DuplicateKeyWarningsComeFirstAndTheFirstValueHolds) {
  const std::string ini =
      "refresh = 2\n"
      "refresh 3\n"
      "priority=0\n"
      "priority = 2\n"
      "refresh==4\n";
  SimRun run(SimRun::NoDriver{ini});
  ASSERT_EQ(run.run_to_end(), 1);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_GE(m.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 6),
            (std::vector<std::string>{
                "warning: \"refresh\" defined more than once",
                "warning: \"priority\" defined more than once",
                "warning: \"refresh\" defined more than once",
                "** conf_int: priority=0",
                "Priority: Normal",
                "** conf_int: refresh=2",
            }));
}

// The table's values are the PID table's unit tests': here the real program
// ends with 63 right after the echo of pids, its banner before it, without a
// call into the driver; and goes on past an accepted list.
TEST(Startup, PidOutsideTheTableEndsWithCode63RightAfterItsEcho) {
  SimRun run(kTunedDefaultSky + "pids = 5 8193\n");
  ASSERT_EQ(run.run_to_end(), 63);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_GE(m.size(), 2U);
  EXPECT_EQ(m.back(), "** conf_list: pids=5 8193");
  EXPECT_EQ(m[m.size() - 2], kBanner);
  EXPECT_THAT(run.trace(), IsEmpty());

  // Accepted: start-up goes on to the network and the (missing) tuner.
  SimRun accepted(SimRun::NoDriver{"pids = 8192 0x2000 8k word\n"});
  EXPECT_EQ(accepted.run_to_end(), 1);
  expect_in_order(accepted.process().messages(),
                  {kBanner, "** conf_int: pump_buffer=500", "Initialization failed !"});
}

TEST(Startup, SettingsFileOfRandomBytesEndsWithADefinedCode) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string junk(4096, '\0');
    for (char& ch : junk) ch = static_cast<char>(byte(gen));
    SimRun run(SimRun::NoDriver{junk});
    std::optional<int> code = run.run_to_end();
    ASSERT_TRUE(code.has_value()) << "seed " << seed << ": still running";
    EXPECT_TRUE(*code == 1 || *code == 63) << "seed " << seed << ": exit " << *code;
  }
}

TEST(Startup, OverlongValueIsCutAtTheLineBufferAndStartUpGoesOn) {
  const std::string name(3000, 'a');
  SimRun run(SimRun::NoDriver{"kelvane = " + name + "\n"});
  ASSERT_EQ(run.run_to_end(), 1);
  // 1023 bytes with the newline: the reader hands lines over without it.
  constexpr std::size_t kCutLine = 1022;
  const std::vector<std::string> raw = run.process().raw_lines();
  int cut = 0;
  for (const std::string& line : raw) {
    EXPECT_LE(line.size(), kCutLine);
    const std::string msg = strip_stamp(line);
    if (msg.rfind("** conf_string: kelvane=aaa", 0) == 0 || msg.rfind("LoadLibrary(aaa", 0) == 0) {
      EXPECT_EQ(line.size(), kCutLine) << msg.substr(0, 30);
      // Cut inside the name: what would follow it is gone.
      EXPECT_EQ(msg.back(), 'a');
      ++cut;
    }
  }
  EXPECT_EQ(cut, 2);
  EXPECT_EQ(without_server_lines(run.process().messages()).back(), "Initialization failed !");
}

TEST(Startup, FullStartRunsTheStatusTimerUntilSigint) {
  SimRun run("refresh = 1\npids = 256\n");
  ASSERT_TRUE(run.start());
  // The legend, then the first periodic status line: the loop is running.
  bool legend = false;
  auto status_after_legend = [&](const std::string& m) {
    if (m == kLegend.back() && !legend) {
      legend = true;
      return false;
    }
    return legend && m.rfind("in: ", 0) == 0;
  };
  ASSERT_TRUE(run.process().wait_for(status_after_legend).has_value());
  const std::vector<std::string> m = run.process().messages();
  expect_in_order(
      m, {"** conf_int: priority=1", "Priority: High", "** conf_int: refresh=1", kFirstStatus,
          kBanner, "** conf_list: pids=256", "** conf_int: inbuffer_size=20000000",
          "** conf_int: processor=-1", kLegend[0], kLegend[1], kLegend[2], kLegend[3]});

  run.process().signal(SIGINT);
  EXPECT_EQ(run.process().wait_exit(), 0);
  const std::vector<std::string> trace = run.trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "StopDVB() = 1");
}

TEST(Startup, HelpAndVersionPrintTheirTextAndExitWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--help"},
       "tesmira " TESMIRA_VERSION ": serves a satellite receiver card's transport stream to one "
       "TCP client."},
      {{"--version"}, kBanner},
      {{"extra", "--version", "--help"}, kBanner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // A settings file that would fail the start at once, were it read.
    SimRun run(SimRun::NoDriver{"pids = 9000\n"});
    EXPECT_EQ(run.run_to_end(c.args), 0);
    const std::vector<std::string> lines = run.process().raw_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.first_line);
    EXPECT_FALSE(contains(run.process().messages(), "** conf_int: priority=1"));
  }
}

TEST(Startup, OtherArgumentsAreIgnored) {
  SimRun run(SimRun::NoDriver{"pids = 9000\n"});
  EXPECT_EQ(run.run_to_end({"-h", "--verbose", "tesmira.ini"}), 63);
  EXPECT_EQ(run.process().messages().back(), "** conf_list: pids=9000");
}

}  // namespace
}  // namespace tesmira::e2e
