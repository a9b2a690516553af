// SIGHUP reads tesmira.ini again while the program runs: every setting is
// echoed again, what changed and can change applies (the tuner re-initialised
// once when its settings changed, never when they did not), a setting that
// needs a restart keeps its running value, and a file with faults changes
// nothing. One line at the end says what the reload did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

using ::testing::ElementsAreArray;

const std::string kNothingChanged = "Reload: done; nothing changed.";
const std::string kKept = "; every setting stays as it runs.";

// The settings file as SimRun writes it, with `ini` in front.
std::string settings_for(const SimRun& run, const std::string& ini) {
  std::string file =
      ini + "\nlisten_ip = 127.0.0.1\nlisten_port = " + std::to_string(run.port()) + "\n";
  if (ini.find("kelvane") == std::string::npos) file += "kelvane = " + sim_driver() + "\n";
  if (ini.find("refresh") == std::string::npos) file += "refresh = 1000\n";
  return file;
}

bool ends_a_reload(const std::string& m) {
  return m.rfind("Reload: done; ", 0) == 0 ||
         (m.rfind("Reload: ", 0) == 0 && m.size() >= kKept.size() &&
          m.compare(m.size() - kKept.size(), kKept.size(), kKept) == 0);
}

// Sends SIGHUP and waits for the reload's last line; the lines of the reload
// (from its first on) in `lines` when given.
std::optional<std::string> reload(SimRun& run, std::vector<std::string>* lines = nullptr) {
  const size_t from = run.process().messages().size();
  run.process().signal(SIGHUP);
  const std::optional<size_t> at = run.process().wait_for_from(from, ends_a_reload);
  if (!at) return std::nullopt;
  const std::vector<std::string> m = run.process().messages();
  if (lines != nullptr) lines->assign(m.begin() + static_cast<long>(from), m.begin() + *at + 1);
  return m[*at];
}

std::set<std::string> echoes(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind("** ", 0) == 0) out.insert(line);
  }
  return out;
}

// The calls after the first `n`.
std::vector<std::string> calls_after(const std::vector<std::string>& trace, size_t n) {
  return {trace.begin() + static_cast<long>(std::min(n, trace.size())), trace.end()};
}

// An unchanged file: every setting is echoed again as at start-up, the driver
// is not called, and the reload says nothing changed. Also with the values
// written otherwise (a comment, other separators): what counts is the value
// in effect.
TEST(Reload, AnUnchangedFileEchoesEverySettingAgainAndCallsNoDriver) {
  const std::string ini = kTunedDefaultSky + "pids = 256\n";
  SimRun run(ini);
  ASSERT_TRUE(run.start_up());
  // The server's thread echoes its settings on its own time, which the end
  // of start-up does not wait for; by its first wait for a client it has.
  ASSERT_TRUE(run.process().wait_for_line("Waiting for client to connect..."));
  const std::set<std::string> at_start_up = echoes(run.process().messages());
  const size_t calls = run.trace().size();

  std::vector<std::string> lines;
  EXPECT_EQ(reload(run, &lines), kNothingChanged);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Reload requested: reading tesmira.ini again.");
  EXPECT_EQ(echoes(lines), at_start_up);

  run.dir().write("tesmira.ini", settings_for(run,
                                              "# the same channel\n"
                                              "tuner=11778000,V,27500000,3/4\n"
                                              "pids  256\n"));
  EXPECT_EQ(reload(run), kNothingChanged);
  EXPECT_THAT(calls_after(run.trace(), calls), ::testing::IsEmpty());
  EXPECT_TRUE(run.process().running());
  EXPECT_EQ(run.stop(), 0);
}

// The running settings are looked at without a word: a note that a value
// gives (here an empty pids) comes once, for the file read again.
TEST(Reload, TheNotesOnTheValuesComeOnceAReload) {
  SimRun run(kTunedDefaultSky);
  ASSERT_TRUE(run.start_up());
  const std::string note =
      "warning: pids is empty and no service is set: nothing will be received.";
  ASSERT_EQ(run.process().count(note), 1);
  std::vector<std::string> lines;
  EXPECT_EQ(reload(run, &lines), kNothingChanged);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), note), 1);
  EXPECT_EQ(run.stop(), 0);
}

// What the tuner takes at its opening: a change re-initialises it exactly
// once, with the new settings, however many of its settings changed; a
// second reload of the same file then changes nothing.
struct TunerChange {
  const char* name;
  std::string after;               // the settings file's new lines
  std::vector<std::string> calls;  // the driver calls of the reload
  const char* outcome;
};

void PrintTo(const TunerChange& c, std::ostream* os) { *os << c.name; }

class ReloadTuner : public ::testing::TestWithParam<TunerChange> {};

TEST_P(ReloadTuner, ReinitialisesTheTunerOnceWithTheNewSettings) {
  const TunerChange& c = GetParam();
  SimRun run(kTunedDefaultSky + "pids = 256\n");
  ASSERT_TRUE(run.start_up());
  const size_t calls = run.trace().size();
  run.dir().write("tesmira.ini", settings_for(run, c.after));
  std::vector<std::string> lines;
  EXPECT_EQ(reload(run, &lines), c.outcome);
  EXPECT_THAT(calls_after(run.trace(), calls), ElementsAreArray(c.calls));
  // The re-initialisation's lookups are not echoed a second time.
  EXPECT_EQ(count_starting(lines, "** conf_list: tuner="), 1);

  const size_t after_first = run.trace().size();
  EXPECT_EQ(reload(run), kNothingChanged);
  EXPECT_THAT(calls_after(run.trace(), after_first), ::testing::IsEmpty());
  EXPECT_EQ(run.stop(), 0);
}

const std::string kClose[] = {"DelFilter(1) = 1", "StopDVB() = 1", "CheckForDVB() = 1",
                              "StartDVB() = 1"};

std::vector<std::string> reopened(const std::vector<std::string>& tail) {
  std::vector<std::string> all(std::begin(kClose), std::end(kClose));
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

const TunerChange kTunerChanges[] = {
    {"channel", "tuner = 12188000 H 27500000 5/6\npids = 256\n",
     reopened({"SetChannel(12188000, 27500000, 0, 5, 9750000, 10600000, 11700000) = 1",
               "SetFilter(256, 2, 1) = 1 -> 1"}),
     "Reload: done; applied: tuner (the tuner was re-initialised)."},
    {"pids", "tuner = 11778000 V 27500000 3/4\npids = 257, 256\n",
     reopened({kChannelCall, "SetFilter(256, 2, 1) = 1 -> 1", "SetFilter(257, 2, 1) = 1 -> 2"}),
     "Reload: done; applied: pids (the tuner was re-initialised)."},
    {"lnb_and_diseqc",
     "tuner = 11778000 V 27500000 3/4\npids = 256\nlnb = 9750000 10600000 11600000\n"
     "diseqc = POSITION_B\n",
     reopened({"SendDiSEqC(1, 1) = 1",
               "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11600000) = 1",
               "SetFilter(256, 2, 1) = 1 -> 1"}),
     "Reload: done; applied: lnb, diseqc (the tuner was re-initialised)."},
    // A driver that no opening can use (the simulated receiver without
    // SetFilter): the settings are in force all the same, and the reload
    // says the tuner did not come up with them.
    {"driver_refused",
     "tuner = 11778000 V 27500000 3/4\npids = 256\nkelvane = " + sim_driver("nosetfilter") + "\n",
     {"DelFilter(1) = 1", "StopDVB() = 1"},
     "Reload: done; applied: kelvane (the tuner did not start again with them; "
     "see above)."},
};
INSTANTIATE_TEST_SUITE_P(Changes, ReloadTuner, ::testing::ValuesIn(kTunerChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop while a reload's re-initialisation waits in the driver: the opening
// ends at its next step, the reload says it, and the stop closes the tuner.
TEST(Reload, AStopDuringTheReinitialisationEndsItAndClosesTheTuner) {
  SimRun run(kTunedDefaultSky + "pids = 256\n", "delay.SetChannel = 2000\n");
  ASSERT_TRUE(run.start_up());
  const size_t calls = run.trace().size();
  run.dir().write("tesmira.ini",
                  settings_for(run, "tuner = 12188000 H 27500000 5/6\npids = 256\n"));
  run.process().signal(SIGHUP);
  ASSERT_TRUE(run.process().wait_for_substr("Freq=12188000 SR=27500000"));
  run.process().signal(SIGTERM);
  EXPECT_EQ(run.process().wait_exit(), 0);
  EXPECT_EQ(run.process().count("Reload: done; applied: tuner (the tuner not re-initialised: a "
                                "stop is under way)."),
            1);
  EXPECT_THAT(calls_after(run.trace(), calls),
              ElementsAreArray(
                  reopened({"SetChannel(12188000, 27500000, 0, 5, 9750000, 10600000, 11700000) = 1",
                            "StopDVB() = 1"})));
}

// Reloads while the server thread re-initialises the tuner after every batch
// (each reading the settings as it opens the tuner): each reload ends, none
// waits for long, and the stream goes on with the channel of the last one.
TEST(Reload, ReloadsBesideTheWatchdogsReinitialisations) {
  const std::string server =
      "pids = 256\nlog_send_info = 0\nmax_buffering_time = 100\nkicker_stream_speed = "
      "2000000000\n";
  SimRun run(kTunedDefaultSky + server);
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  ASSERT_TRUE(
      wait_count_reading(run.process(), client, "Datastream lost. Reinit tuner count = 2", 1));
  const char* channels[] = {"12188000 H 27500000 5/6", "11778000 V 27500000 3/4",
                            "12188000 H 27500000 5/6"};
  for (const char* channel : channels) {
    run.dir().write("tesmira.ini",
                    settings_for(run, std::string("tuner = ") + channel + "\n" + server));
    const size_t from = run.process().messages().size();
    run.process().signal(SIGHUP);
    ASSERT_TRUE(poll_until(
        [&] {
          const std::vector<std::string> m = run.process().messages();
          return count_starting({m.begin() + static_cast<long>(from), m.end()},
                                "Reload: done; applied: tuner (the tuner was re-initialised).") ==
                 1;
        },
        [&] { client.read_for(std::chrono::milliseconds(20)); }));
  }
  // Once the client is gone the re-initialisations stop, on the last channel.
  client.close();
  EXPECT_TRUE(run.wait_trace([](const std::vector<std::string>& t) {
    return t.size() >= 2 && t.back() == "SetFilter(256, 2, 1) = 1 -> 1" &&
           t[t.size() - 2].rfind("SetChannel(12188000, ", 0) == 0;
  }));
  EXPECT_EQ(run.stop(), 0);
}

// The settings that run in the main loop and the server's batches take
// their new values at once, without touching the tuner.
TEST(Reload, TheStatusPeriodAndTheSendLinesApplyAtOnce) {
  SimRun run(kTunedDefaultSky + "pids = 256\nlog_send_info = 0\nmax_buffering_time = 100\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  const size_t calls = run.trace().size();
  run.dir().write("tesmira.ini",
                  settings_for(run, kTunedDefaultSky +
                                        "pids = 256\nlog_send_info = 1\nmax_buffering_time = 100\n"
                                        "refresh = 1\n"));
  EXPECT_EQ(reload(run), "Reload: done; applied: refresh, log_send_info.");
  const size_t from = run.process().messages().size();
  // Status lines a second apart now, where there was none but the first.
  ASSERT_TRUE(wait_count_reading(run.process(), client, "in: ", 2));
  EXPECT_TRUE(poll_until(
      [&] {
        const std::vector<std::string> m = run.process().messages();
        return count_starting({m.begin() + static_cast<long>(from), m.end()}, "Sending ") > 0;
      },
      [&] { client.read_for(std::chrono::milliseconds(20)); }));
  EXPECT_THAT(calls_after(run.trace(), calls),
              ::testing::Each(::testing::Not(::testing::StartsWith("StopDVB"))));
  client.close();
  EXPECT_EQ(run.stop(), 0);
}

// The ports, the buffer sizes and the priority need a restart: each says so
// and keeps its running value; the server still listens where it did.
TEST(Reload, SettingsThatNeedARestartKeepTheirRunningValues) {
  SimRun run(kTunedDefaultSky + "pids = 256\n");
  ASSERT_TRUE(run.start_up());
  const size_t calls = run.trace().size();
  const std::string port = std::to_string(run.port());
  const std::string other = std::to_string(run.port() == 65535 ? 1024 : run.port() + 1);
  std::string file = settings_for(run, kTunedDefaultSky +
                                           "pids = 256\npriority = 0\n"
                                           "inbuffer_size = 1000000\n");
  file.replace(file.find("listen_port = " + port), 14 + port.size(), "listen_port = " + other);
  run.dir().write("tesmira.ini", file);

  std::vector<std::string> lines;
  EXPECT_EQ(reload(run, &lines),
            "Reload: done; nothing applied; kept until a restart: priority, listen_port, "
            "inbuffer_size.");
  EXPECT_THAT(lines, ::testing::IsSupersetOf(std::vector<std::string>{
                         "Reload: priority needs a restart to change from \"1\" to \"0\"; it "
                         "stays \"1\" until then.",
                         "Reload: listen_port needs a restart to change from \"" + port +
                             "\" to \"" + other + "\"; it stays \"" + port + "\" until then.",
                         "Reload: inbuffer_size needs a restart to change from \"20000000\" to "
                         "\"1000000\"; it stays \"20000000\" until then.",
                     }));
  EXPECT_THAT(calls_after(run.trace(), calls), ::testing::IsEmpty());
  TcpClient client;
  EXPECT_TRUE(connect_to_stream(client, run.port()));
  // Still not what runs: the next reload says so again.
  EXPECT_EQ(reload(run),
            "Reload: done; nothing applied; kept until a restart: priority, listen_port, "
            "inbuffer_size.");
  client.close();
  EXPECT_EQ(run.stop(), 0);
}

// A file that is not there, cannot be read or has a fault changes nothing,
// also not the new channel it holds, and the last line says why; the running
// settings stay, so that the original file then reloads as unchanged.
struct Fault {
  const char* name;
  const char* lines;  // the file's own lines; nullptr: the file is replaced
  bool directory;     // by a directory; else removed
  const char* why;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class ReloadFault : public ::testing::TestWithParam<Fault> {};

TEST_P(ReloadFault, ChangesNothingAndSaysWhy) {
  const Fault& f = GetParam();
  const std::string ini = kTunedDefaultSky + "pids = 256\n";
  SimRun run(ini);
  ASSERT_TRUE(run.start_up());
  const size_t calls = run.trace().size();
  const std::string path = run.dir().file("tesmira.ini");
  if (f.lines != nullptr) {
    run.dir().write("tesmira.ini", settings_for(run, f.lines));
  } else {
    ASSERT_EQ(std::remove(path.c_str()), 0);
    if (f.directory) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
  }
  EXPECT_EQ(reload(run), std::string("Reload: ") + f.why + kKept);
  EXPECT_THAT(calls_after(run.trace(), calls), ::testing::IsEmpty());

  if (f.directory) {
    ASSERT_EQ(rmdir(path.c_str()), 0);
  }
  run.dir().write("tesmira.ini", settings_for(run, ini));
  EXPECT_EQ(reload(run), kNothingChanged);
  EXPECT_TRUE(run.process().running());
  EXPECT_EQ(run.stop(), 0);
}

// Each with a new channel besides its fault, where it can.
const Fault kFaults[] = {
    {"pids_outside_the_table", "tuner = 12188000 H 27500000 5/6\npids = 256 9000\n", false,
     "tesmira.ini: a pids item is outside 0 to 8192"},
    {"diseqc_word", "tuner = 12188000 H 27500000 5/6\npids = 256\ndiseqc = POSITION_C\n", false,
     "tesmira.ini: incorrect diseqc: diseqc word \"POSITION_C\" not understood alone; a single "
     "word is POSITION_A or POSITION_B"},
    {"tuner_too_short", "pids = 256\ntuner = 11778000 V\n", false,
     "tesmira.ini: lnb or tuner cannot be used: lnb takes three numbers; tuner a frequency, a "
     "polarisation, a symbol rate, an FEC and an optional modulation"},
    {"service_number", "tuner = 12188000 H 27500000 5/6\npids = 256\nservice = first\n", false,
     "tesmira.ini: service first: not a programme number from 1 to 65535"},
    {"file_gone", nullptr, false, "tesmira.ini is not there"},
    {"directory", nullptr, true, "tesmira.ini cannot be read (the line above says why)"},
};
INSTANTIATE_TEST_SUITE_P(Files, ReloadFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesmira::e2e
