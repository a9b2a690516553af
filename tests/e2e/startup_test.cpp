// The program's start-up as seen from outside: its log lines, their order and
// its exit codes, run in a fresh working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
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
      "warning: pids is empty and no service is set: nothing will be received.",
      "** conf_int: pump_buffer=500",
  };
  ASSERT_GE(m.size(), alone.size());
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + static_cast<long>(alone.size())),
            alone);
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

// A settings file that is there but cannot be read ends start-up at once with
// code 1 and one failure line naming the file and the reason, before any
// other line (its settings are not silently replaced by defaults). A named
// pipe without a writer would hold the open for good: it is not opened.
TEST(Startup, ASettingsFileThatCannotBeReadEndsStartUp) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    const char* why;
    bool as_another_user = false;
  };
  std::vector<Case> cases{
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       " is a named pipe (FIFO), not a regular file: it cannot be read."},
      {"a directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
       " is a directory, not a regular file: it cannot be read."},
      {"no permission",
       [](const std::string& path) {
         std::ofstream(path) << "listen_port = 8001\n";
         ASSERT_EQ(chmod(path.c_str(), 0), 0);
       },
       " cannot be read (Permission denied).", true},
  };
  // Root reads a file whatever its mode: it runs the program in a user
  // namespace of its own, where the file's owner is nobody it knows.
  std::vector<std::string> other_user;
  const std::string unshare = "/usr/bin/unshare";  // util-linux
  bool other_user_possible = geteuid() != 0;
  if (!other_user_possible && access(unshare.c_str(), X_OK) == 0) {
    TempDir scratch;
    Process probe;
    other_user_possible =
        probe.start({unshare, "-U", "/bin/true"}, scratch.path()) && probe.wait_exit() == 0;
    other_user = {unshare, "-U"};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_another_user && !other_user_possible) {
      std::cout << "skipped: " << c.what << " (root, and no user namespace here)\n";
      continue;
    }
    SimRun run(SimRun::NoSettingsFile{});
    const std::string path = run.dir().file("tesmira.ini");
    c.make(path);
    if (c.as_another_user && !other_user.empty()) {
      // The folder itself stays open to the namespace's user.
      ASSERT_EQ(chmod(run.dir().path().c_str(), 0755), 0);
      ASSERT_TRUE(run.start_under(other_user));
      ASSERT_EQ(run.process().wait_exit(), 1);
    } else {
      ASSERT_EQ(run.run_to_end(), 1);
    }
    EXPECT_EQ(run.process().messages(), std::vector<std::string>{"settings file " + path + c.why});
    EXPECT_THAT(run.trace(), IsEmpty());
  }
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
// ends with 63 right after the echo of pids and the line naming the item, its
// banner before them, without a call into the driver; and goes on past an
// accepted list.
TEST(Startup, PidOutsideTheTableEndsWithCode63RightAfterItsEcho) {
  SimRun run(kTunedDefaultSky + "pids = 5 8193\n");
  ASSERT_EQ(run.run_to_end(), 63);
  const std::vector<std::string> m = run.process().messages();
  ASSERT_GE(m.size(), 3U);
  EXPECT_EQ(m.back(), "pids item 8193 is outside 0 to 8192.");
  EXPECT_EQ(m[m.size() - 2], "** conf_list: pids=5 8193");
  EXPECT_EQ(m[m.size() - 3], kBanner);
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

// Other arguments are ignored, each with a warning after the banner.
TEST(Startup, OtherArgumentsAreIgnored) {
  SimRun run(SimRun::NoDriver{"pids = 9000\n"});
  EXPECT_EQ(run.run_to_end({"-h", "--verbose", "tesmira.ini"}), 63);
  const std::vector<std::string> m = run.process().messages();
  const std::string tail =
      "\" ignored: tesmira answers only --help and --version, and reads tesmira.ini in its "
      "working directory.";
  const auto banner = std::find(m.begin(), m.end(), kBanner);
  ASSERT_GE(m.end() - banner, 5);
  EXPECT_EQ(std::vector<std::string>(banner + 1, banner + 5),
            (std::vector<std::string>{"Argument \"-h" + tail, "Argument \"--verbose" + tail,
                                      "Argument \"tesmira.ini" + tail, "** conf_list: pids=9000"}));
  EXPECT_EQ(run.process().messages().back(), "pids item 9000 is outside 0 to 8192.");
}

}  // namespace
}  // namespace tesmira::e2e
