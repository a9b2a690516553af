// Every example settings file, started with the simulated receiver in place of
// the card's driver and the simulated sky of the example's sim.conf, which
// holds the example's transponder behind the example's switches, and nowhere
// else: it must lock and stream.
// (The examples' driver settings files, linuxdvb.conf, are run with the Linux
// DVB driver over its fake card in drivers/linuxdvb/tests/e2e_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

namespace fs = std::filesystem;

// What an example shows beyond locking and streaming.
struct Expect {
  bool streams = true;         // false: section mode, which sends no transport stream
  int batches = 1;             // batches to watch for a watchdog that must not fire
  const char* line = nullptr;  // a line the start must log
};

// The examples that show more, by folder; every other example has the defaults.
const std::map<std::string, Expect>& beyond_streaming() {
  static const std::map<std::string, Expect> expects = {
      {"mac-section-filter", {.streams = false}},
      // About 25000 bytes per second against a kicker_stream_speed of 8000.
      {"radio", {.batches = 3}},
      {"service", {.line = "service 1: PMT version 0: pid 256 (type 0x06 private data)"}},
  };
  return expects;
}

struct Example {
  std::string dir;
  std::string ini;
  std::string sky;  // the simulated receiver's configuration beside it, sim.conf
  Expect expect;
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.dir; }

// Every folder of the examples that holds a settings file, in name order.
std::vector<Example> examples() {
  std::vector<fs::path> dirs;
  for (const fs::directory_entry& e : fs::directory_iterator(EXAMPLES_DIR)) {
    if (fs::exists(e.path() / "tesmira.ini")) dirs.push_back(e.path());
  }
  std::sort(dirs.begin(), dirs.end());
  std::vector<Example> found;
  for (const fs::path& dir : dirs) {
    const std::string name = dir.filename().string();
    const auto it = beyond_streaming().find(name);
    found.push_back({name, read_whole_file((dir / "tesmira.ini").string()),
                     read_whole_file((dir / "sim.conf").string()),
                     it == beyond_streaming().end() ? Expect{} : it->second});
  }
  return found;
}

TEST(ExampleFolders, WhatSomeShowBeyondStreamingNamesThem) {
  for (const auto& [dir, expect] : beyond_streaming()) {
    EXPECT_TRUE(fs::exists(fs::path(EXAMPLES_DIR) / dir / "tesmira.ini")) << dir;
  }
}

class ExampleRun : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleRun, LocksAndStreams) {
  const Example& e = GetParam();
  ASSERT_FALSE(e.ini.empty()) << e.dir;
  ASSERT_FALSE(e.sky.empty())
      << e.dir << ": sim.conf, the simulated sky that the example locks to, is missing";
  // The viewers' port of an example that has one, on a port of this run's.
  PortReservation http;
  const std::string viewers = e.ini.find("\nhttp_port") != std::string::npos
                                  ? "http_port = " + std::to_string(http.port()) + "\n"
                                  : "";
  // The outputs of an example send to this machine alone.
  SimRun run(outputs_on_loopback(without_machine_lines(e.ini)) + viewers, e.sky);
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> m = run.process().messages();
  EXPECT_EQ(count_starting(m, "warning"), 0);
  if (e.expect.line != nullptr) {
    EXPECT_NE(std::find(m.begin(), m.end(), e.expect.line), m.end()) << e.expect.line;
  }
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  if (e.expect.streams) {
    const std::string stream = client.read_exactly(100 * kPacketBytes);
    ASSERT_EQ(stream.size(), 100 * kPacketBytes);
    for (size_t at = 0; at < stream.size(); at += kPacketBytes) {
      ASSERT_EQ(stream[at], '\x47') << "packet " << at / kPacketBytes;
    }
  } else {
    // Locked: the signal line shows the transponder's level and quality.
    EXPECT_TRUE(run.process().wait_for_line("Signal\tLevel=80%\tQuality=90%"));
  }
  if (e.expect.batches > 1) {
    EXPECT_TRUE(poll_until(
        [&] { return count_starting(run.process().messages(), "Sending ") >= e.expect.batches; }));
  }
  if (!viewers.empty()) {
    TcpClient viewer;
    ASSERT_TRUE(viewer.connect(http.port()) && viewer.send("GET / HTTP/1.1\r\n\r\n"));
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    EXPECT_EQ(viewer.read_exactly(head.size()), head);
    const std::string stream = viewer.read_exactly(100 * kPacketBytes);
    ASSERT_EQ(stream.size(), 100 * kPacketBytes);
    for (size_t at = 0; at < stream.size(); at += kPacketBytes) {
      ASSERT_EQ(stream[at], '\x47') << "viewer's packet " << at / kPacketBytes;
    }
  }
  EXPECT_EQ(count_starting(run.process().messages(), "Datastream lost"), 0);
  EXPECT_EQ(run.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return parameter_name(info.param.dir);
                         });

}  // namespace
}  // namespace tesmira::e2e
