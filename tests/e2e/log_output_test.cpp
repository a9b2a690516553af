// The console log against outputs that go away or stop moving: neither may
// end the program or hold up the stream.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

// Many lines a second: a batch line every 10 ms and a continuity break
// every 50 packets.
const std::string kChattyRun = kTunedDefaultSky + "pids = 256\nmax_buffering_time = 10\n";
const std::string kBreaks = "inject.cc_break_every = 50\n";

// As in `tesmira | head -3`: the reader leaves after three lines, and the
// program goes on streaming until it is told to stop.
TEST(LogOutput, ReaderThatLeavesDoesNotEndTheProgram) {
  SimRun run(kChattyRun);
  run.process().close_output_after(3);
  ASSERT_TRUE(run.start());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  EXPECT_EQ(client.read_exactly(200000).size(), 200000U);
  EXPECT_TRUE(run.process().running());
  EXPECT_EQ(run.stop(), 0);
}

// A console that stops reading: the client still gets its stream, and a
// stop request still ends the program soon, queued lines or not.
TEST(LogOutput, OutputThatStopsMovingHoldsUpNeitherStreamNorStop) {
  SimRun run(kChattyRun, kBreaks);
  ASSERT_TRUE(run.start_up());
  run.process().pause_output();
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  // Two seconds of stream: far more lines than the pipe holds are logged
  // meanwhile.
  EXPECT_EQ(client.read_exactly(1000000).size(), 1000000U);
  run.process().signal(SIGTERM);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(run.process().wait_exit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
}

// Under systemd standard output is the journal's stream, which
// JOURNAL_STREAM names by device and inode: then each line starts with its
// priority. A variable that names anything else changes nothing.
TEST(LogOutput, PrioritiesOnlyWhenStandardOutputIsTheNamedStream) {
  struct Case {
    const char* what;
    std::string journal_stream;         // shell text; "$named" is standard output's own
    std::string info;                   // what stands before every other line
    std::vector<std::string> expected;  // the main thread's own lines, stamps left out
  };
  const std::string failed = "LoadLibrary(/nonexistent/kelvane.so) failed.";
  const std::string no_pids =
      "warning: pids is empty and no service is set: nothing will be received.";
  const std::string why =
      "/nonexistent/kelvane.so: cannot open shared object file: No such file or directory";
  const Case cases[] = {
      {"the journal",
       "$named",
       "<6>",
       {"<6>Priority: High", "<6>" + kBanner, "<4>" + no_pids, "<3>" + failed, "<3>" + why,
        "<3>Initialization failed !"}},
      {"another stream",
       "1:1",
       "",
       {"Priority: High", kBanner, no_pids, failed, why, "Initialization failed !"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run("kelvane = /nonexistent/kelvane.so\n");
    // The shell's standard output is the program's; $(...) has its own.
    const std::string script =
        "exec 3>&1; named=$(stat -L -c %d:%i /proc/self/fd/3); "
        "JOURNAL_STREAM=" +
        c.journal_stream + " exec \"$0\"";
    ASSERT_TRUE(run.process().start({"/bin/sh", "-c", script, tesmira_binary()}, run.dir().path(),
                                    {{"KELVANE_SIM_CONFIG", run.dir().file("sim.conf")}}));
    EXPECT_EQ(run.process().wait_exit(), 1);
    std::vector<std::string> lines;
    for (const std::string& raw : run.process().raw_lines()) {
      const bool prefixed = raw.size() > 3 && raw[0] == '<' && raw[2] == '>';
      const std::string prefix = prefixed ? raw.substr(0, 3) : "";
      const std::string message = strip_stamp(raw.substr(prefix.size()));
      if (message.rfind("** ", 0) == 0 || message.rfind("Listening", 0) == 0 ||
          message.rfind("Waiting", 0) == 0 || message.rfind("in: ", 0) == 0) {
        EXPECT_EQ(prefix, c.info) << raw;
        continue;
      }
      lines.push_back(prefix + message);
    }
    EXPECT_EQ(lines, c.expected);
  }
}

}  // namespace
}  // namespace tesmira::e2e
