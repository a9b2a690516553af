// The streaming server seen from its clients: the header, the stream behind
// it, drops, the listen queue and the bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

const std::string kFast = "max_buffering_time = 200\n";

// Reads at least `bytes` of the counter stream from `client` in blocks of up
// to 64 KiB, checking each; fails the test when the stream ends or breaks.
void read_counter_stream(TcpClient& client, CounterStream& stream, size_t bytes) {
  size_t total = 0;
  while (total < bytes) {
    const std::string block = client.read_exactly(65536);
    ASSERT_FALSE(block.empty()) << "stream ended after " << total << " bytes";
    ASSERT_EQ(stream.feed(block), "");
    total += block.size();
  }
}

TEST(ServerStream, HeaderComesAtOnceAndIsLoggedAsOneMessage) {
  // The first batch is a minute away: the header does not wait for it.
  SimRun run(kTunedDefaultSky + "pids = 256\nmax_buffering_time = 60000\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port()));
  EXPECT_EQ(client.read_exactly(kHeader.size()), kHeader);
  ASSERT_TRUE(run.process().wait_for_line("HTTP/1.0 200 OK"));

  // One log call: a stamped first line and the rest of the text unstamped.
  const std::vector<std::string> raw = run.process().raw_lines();
  auto at = std::find_if(raw.begin(), raw.end(), [](const std::string& l) {
    return strip_stamp(l) == "HTTP/1.0 200 OK" && strip_stamp(l) != l;
  });
  ASSERT_NE(at, raw.end());
  ASSERT_GE(raw.end() - at, 5);
  EXPECT_EQ(at[1], "Server: tesmira. v" TESMIRA_VERSION);
  EXPECT_EQ(at[2], "Content-Type: binary");
  EXPECT_EQ(at[3], "");
  EXPECT_EQ(at[4], "");
  const std::vector<std::string> m = run.process().messages();
  auto connected = std::find(m.begin(), m.end(), "Client connected.");
  auto waiting = std::find(m.begin(), m.end(), "Waiting for client to connect...");
  auto header = std::find(m.begin(), m.end(), "HTTP/1.0 200 OK");
  EXPECT_LT(waiting, connected);
  EXPECT_LT(connected, header);
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, EveryByteAfterTheHeaderIsTheDeliveredStreamInOrder) {
  SimRun run(kTunedDefaultSky + "pids = 256\nrefresh = 1\n" + kFast);
  ASSERT_TRUE(run.start_up());
  // Connect once the receiver has delivered for a second: what came before
  // the header must not reach the client.
  ASSERT_TRUE(run.process()
                  .wait_for([](const std::string& m) {
                    return m.rfind("in: ", 0) == 0 && m.find("K, d:") != std::string::npos &&
                           std::stod(m.substr(4)) >= 200.0;
                  })
                  .has_value());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  CounterStream stream;
  // About three seconds of the 500 kB/s generator, over many batches.
  ASSERT_NO_FATAL_FAILURE(read_counter_stream(client, stream, 1500000));
  EXPECT_GE(stream.packets(), 1500000U / kPacketBytes - 1);
  // 200 KiB of payload is more than 1000 counter packets.
  ASSERT_TRUE(stream.first().has_value());
  EXPECT_GT(*stream.first(), 1000U);
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, RequestIsNeverReadAndChangesNothing) {
  SimRun run(kTunedDefaultSky + "pids = 256\n" + kFast);
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port()));
  ASSERT_TRUE(client.send("GET /stream.ts HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"));
  ASSERT_TRUE(read_header(client));
  CounterStream stream;
  ASSERT_NO_FATAL_FAILURE(read_counter_stream(client, stream, 300000));
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, ResettingClientIsDroppedAndTheNextOneServed) {
  SimRun run(kTunedDefaultSky + "pids = 256\n" + kFast);
  ASSERT_TRUE(run.start_up());
  {
    TcpClient client;
    ASSERT_TRUE(connect_to_stream(client, run.port()));
    ASSERT_FALSE(client.read_exactly(1000).empty());
    client.reset();
  }
  ASSERT_TRUE(run.process().wait_for_line(
      "Error on sending data to client (104). Client connection dropped."));
  ASSERT_TRUE(wait_count(run.process(), "Waiting for client to connect...", 2));
  TcpClient next;
  ASSERT_TRUE(connect_to_stream(next, run.port()));
  CounterStream stream;
  EXPECT_EQ(stream.feed(next.read_exactly(100000)), "");
  EXPECT_TRUE(run.process().running());
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, ClientThatLeavesIsHandedOverBeforeTheBatchEnds) {
  struct Case {
    const char* name;
    const char* pids;  // none: nothing to send, so no send could notice
    bool reset;
  };
  for (const Case& c :
       {Case{"reset, idle stream", "", true}, Case{"reset, stream flowing", "pids = 256\n", true},
        Case{"orderly close, stream flowing", "pids = 256\n", false}}) {
    SCOPED_TRACE(c.name);
    // Quanta of 3 s; the batch would take 30 s.
    SimRun run(kTunedDefaultSky + c.pids + "max_buffering_time = 30000\n");
    ASSERT_TRUE(run.start_up());
    {
      TcpClient client;
      ASSERT_TRUE(connect_to_stream(client, run.port()));
      if (c.reset) client.reset();
    }
    TcpClient next;
    ASSERT_TRUE(next.connect(run.port()));
    EXPECT_EQ(next.read_exactly(kHeader.size()), kHeader);
    ASSERT_TRUE(run.process().wait_for_substr("Client connection dropped."));
    EXPECT_TRUE(wait_count(run.process(), "Client connected.", 2));
    EXPECT_EQ(run.stop(), 0);
  }
}

// Right after "Client connected.", the client's own address and port.
TEST(ServerStream, EachClientIsNamedByItsAddressAndPort) {
  SimRun run(kTunedDefaultSky + "pids = 256\n" + kFast);
  ASSERT_TRUE(run.start_up());
  for (const std::string source : {"127.0.0.2", "127.0.0.3"}) {
    SCOPED_TRACE(source);
    const int before = run.process().count("Client connected.");
    TcpClient client;
    client.set_source(source);
    ASSERT_TRUE(connect_to_stream(client, run.port()));
    const std::string named =
        "Client from " + source + ":" + std::to_string(client.local_port()) + ".";
    ASSERT_TRUE(run.process().wait_for_line(named));
    const std::vector<std::string> m = run.process().messages();
    int seen = 0;
    auto connected = std::find_if(m.begin(), m.end(), [&](const std::string& l) {
      return l == "Client connected." && ++seen > before;
    });
    ASSERT_NE(connected, m.end());
    ASSERT_NE(connected + 1, m.end());
    EXPECT_EQ(connected[1], named);
    client.reset();
    ASSERT_TRUE(wait_count(run.process(), "Waiting for client to connect...", before + 2));
  }
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, SecondClientWaitsInTheListenQueue) {
  SimRun run(kTunedDefaultSky + "pids = 256\n" + kFast);
  ASSERT_TRUE(run.start_up());
  TcpClient first;
  ASSERT_TRUE(connect_to_stream(first, run.port()));
  TcpClient second;
  ASSERT_TRUE(second.connect(run.port()));  // completed by the listen queue
  // Several batches go to the first client meanwhile; the second gets nothing.
  const int batches_before = count_starting(run.process().messages(), "Sending ");
  ASSERT_TRUE(wait_count_reading(run.process(), first, "Sending ", batches_before + 3));
  EXPECT_EQ(second.read_for(std::chrono::milliseconds(200)), "");
  EXPECT_EQ(run.process().count("Client connected."), 1);

  first.reset();
  EXPECT_EQ(second.read_exactly(kHeader.size()), kHeader);
  CounterStream stream;
  EXPECT_EQ(stream.feed(second.read_exactly(100000)), "");
  EXPECT_TRUE(wait_count(run.process(), "Client connected.", 2));
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, WithoutInputBufferOnlyTheHeaderIsSent) {
  SimRun run(kTunedDefaultSky + "pids = 256\ninbuffer_size = 0\n" + kFast);
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  ASSERT_TRUE(wait_count(run.process(), "Sending 0 bytes to client...", 4));
  EXPECT_EQ(client.read_for(std::chrono::milliseconds(300)), "");
  EXPECT_EQ(run.process().count("** conf_int: inbuffer_size=0"), 2);
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, ZeroMaxBufferSizeSendsAfterEveryQuantum) {
  SimRun run(kTunedDefaultSky + "pids = 256\nmax_buffer_size = 0\n");
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  ASSERT_TRUE(wait_count_reading(run.process(), client,
                                 "Buffer is full! We cannot wait 1000 ms to send!", 5));
  CounterStream stream;
  EXPECT_EQ(stream.feed(client.read_exactly(100000)), "");
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, LogSendInfoZeroKeepsTheBatchesQuiet) {
  SimRun run(kTunedDefaultSky + "pids = 256\nlog_send_info = 0\nmax_buffer_size = 10000\n" + kFast);
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  CounterStream stream;
  EXPECT_EQ(stream.feed(client.read_exactly(600000)), "");
  EXPECT_GE(stream.packets(), 600000U / kPacketBytes);
  client.reset();
  ASSERT_TRUE(run.process().wait_for_substr("Client connection dropped."));
  const std::vector<std::string> m = run.process().messages();
  EXPECT_EQ(count_starting(m, "Sending "), 0);
  EXPECT_EQ(count_starting(m, "Buffer is full!"), 0);
  EXPECT_GT(count_starting(m, "Client connected."), 0);
  EXPECT_GT(count_starting(m, "HTTP/1.0 200 OK"), 0);
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, BindIsRetriedWhileThePortIsTaken) {
  SimRun run(kTunedDefaultSky);
  // The low 16 bits are the port; the line shows the setting as written.
  const int setting = run.port() + 65536;
  const std::string ini = run.dir().read("tesmira.ini");
  run.dir().write("tesmira.ini", "listen_port = " + std::to_string(setting) + "\n" + ini);
  PortHolder holder(run.port());
  ASSERT_TRUE(holder.held());
  ASSERT_TRUE(run.start_up());
  const std::string failed = "error on listen " + std::to_string(setting) + " port";
  ASSERT_TRUE(wait_count(run.process(), failed, 2));
  EXPECT_EQ(run.process().count("Waiting for client to connect..."), 0);
  // send_buffer's size is looked up only once the bind has worked; the one
  // echo so far is the input buffer's.
  const std::string size_echo = "** conf_int: inbuffer_size=20000000";
  EXPECT_EQ(run.process().count(size_echo), 1);
  holder.release();
  ASSERT_TRUE(run.process().wait_for_line("Waiting for client to connect..."));
  EXPECT_EQ(run.process().count(size_echo), 2);
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port()));
  EXPECT_TRUE(read_header(client));
  EXPECT_EQ(run.stop(), 0);
}

// A port beyond 65535 is used by its low 16 bits, with a warning right after
// its echo; port 0 lets the system choose, and the line names the port chosen.
TEST(ServerStream, TheListeningLineNamesThePortReallyBound) {
  {
    SimRun run(kTunedDefaultSky);
    const int setting = run.port() + 65536;
    const std::string ini = run.dir().read("tesmira.ini");
    run.dir().write("tesmira.ini", "listen_port = " + std::to_string(setting) + "\n" + ini);
    ASSERT_TRUE(run.start_up());
    const std::string listening = "Listening on 127.0.0.1:" + std::to_string(run.port());
    ASSERT_TRUE(run.process().wait_for_line(listening));
    const std::vector<std::string> m = run.process().messages();
    const auto echo =
        std::find(m.begin(), m.end(), "** conf_int: listen_port=" + std::to_string(setting));
    ASSERT_NE(echo, m.end());
    ASSERT_NE(echo + 1, m.end());
    EXPECT_EQ(*(echo + 1), "listen_port " + std::to_string(setting) +
                               " is outside 0 to 65535: its low 16 bits are used, port " +
                               std::to_string(run.port()) + ".");
    EXPECT_EQ(run.stop(), 0);
  }
  SimRun run("listen_port = 0\n" + kTunedDefaultSky);
  ASSERT_TRUE(run.start_up());
  const std::string prefix = "Listening on 127.0.0.1:";
  ASSERT_TRUE(run.process().wait_for_substr(prefix));
  const std::vector<std::string> lines = lines_starting(run.process().messages(), {prefix});
  ASSERT_EQ(lines.size(), 1U);
  const int bound = std::stoi(lines[0].substr(prefix.size()));
  ASSERT_GT(bound, 0);
  ASSERT_LE(bound, 65535);
  EXPECT_EQ(count_starting(run.process().messages(), "listen_port 0 is outside"), 0);
  ASSERT_TRUE(run.process().wait_for_line("Waiting for client to connect..."));
  TcpClient client;
  ASSERT_TRUE(client.connect(static_cast<uint16_t>(bound)));
  EXPECT_TRUE(read_header(client));
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServerStream, TheWildcardAddressServesEveryInterface) {
  SimRun run("listen_ip = 0.0.0.0\n" + kTunedDefaultSky);
  ASSERT_TRUE(run.start_up());
  ASSERT_TRUE(run.process().wait_for_line("Listening on 0.0.0.0:" + std::to_string(run.port())));
  ASSERT_TRUE(run.process().wait_for_line("Waiting for client to connect..."));
  EXPECT_EQ(count_starting(run.process().messages(), "error on listen "), 0);
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port()));
  EXPECT_TRUE(read_header(client));
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace tesmira::e2e
