// Clients that misbehave: one that stops reading, one that leaves while
// nothing is being sent. Neither may keep the next client waiting.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "harness.h"
#include "server_e2e.h"
#include "tuner_sim.h"

namespace tesmira::e2e {
namespace {

using namespace std::chrono_literals;

// 5 MB/s, so that the socket buffers of a client that stops reading fill
// within a second.
const std::string kFastSky =
    "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
    "bitrate = 40000000\n";

TEST(ServerClientFaults, ClientThatStopsReadingIsDroppedAtTheSendDeadline) {
  SimRun run(kTunedDefaultSky + "pids = 256\nmax_buffering_time = 100\n", kFastSky);
  ASSERT_TRUE(run.start_up());
  TcpClient paused;
  paused.set_receive_buffer(4096);
  ASSERT_TRUE(connect_to_stream(paused, run.port()));
  // Waits in the listen queue meanwhile.
  TcpClient next;
  ASSERT_TRUE(next.connect(run.port()));
  const std::string dropped = "Error on sending data to client (" + std::to_string(ETIMEDOUT) +
                              "). Client connection dropped.";
  // The deadline is 10 s; the buffers fill before it starts.
  ASSERT_TRUE(run.process().wait_for_line(dropped, 40s));
  EXPECT_TRUE(read_header(next));
  EXPECT_GE(next.read_exactly(100000).size(), 100000U);
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace tesmira::e2e
