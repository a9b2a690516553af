// The viewers' HTTP port beside the classic client: many players from one
// receiver, each with the whole stream, and the answers that are not the
// stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"

namespace tesmira::e2e {
namespace {

const std::string kViewerHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// A run with the viewers' port on a port of its own.
struct ViewersRun {
  explicit ViewersRun(const std::string& more = "", const std::string& sim = "")
      : run(kTunedDefaultSky + "pids = 256\nmax_buffering_time = 200\nrefresh = 1\nhttp_port = " +
                std::to_string(http.port()) + "\n" + more,
            sim) {}
  PortReservation http;
  SimRun run;
};

// Connects to the viewers' port and sends `request`.
bool ask(TcpClient& client, uint16_t port, const std::string& request) {
  return client.connect(port) && client.send(request);
}

// Reads `bytes` of the counter stream; fails the test on an end or a break.
void read_counters(TcpClient& client, CounterStream& stream, size_t bytes) {
  size_t total = 0;
  while (total < bytes) {
    const std::string block = client.read_exactly(std::min<size_t>(65536, bytes - total));
    ASSERT_FALSE(block.empty()) << "stream ended after " << total << " bytes";
    ASSERT_EQ(stream.feed(block), "");
    total += block.size();
  }
}

// Waits for the line of a viewer that left.
bool a_viewer_left(SimRun& run) {
  return run.process()
      .wait_for([](const std::string& l) {
        return l.rfind("Viewer 127.0.0.1:", 0) == 0 && l.find(" left after ") != std::string::npos;
      })
      .has_value();
}

TEST(Viewers, SeveralViewersAndTheClassicClientEachGetTheWholeStream) {
  ViewersRun v;
  ASSERT_TRUE(v.run.start_up());
  ASSERT_TRUE(v.run.process().wait_for_substr(":" + std::to_string(v.http.port())));
  TcpClient classic;
  ASSERT_TRUE(connect_to_stream(classic, v.run.port()));
  constexpr int kViewers = 4;
  std::vector<std::unique_ptr<TcpClient>> viewers;
  for (int i = 0; i < kViewers; ++i) {
    viewers.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(ask(*viewers.back(), v.http.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(viewers.back()->read_exactly(kViewerHead.size()), kViewerHead);
  }
  // About two seconds of the generator for each, in turn: every one keeps
  // its place in the shared copy meanwhile.
  CounterStream classic_stream;
  std::vector<CounterStream> streams(kViewers);
  for (int round = 0; round < 4; ++round) {
    ASSERT_NO_FATAL_FAILURE(read_counters(classic, classic_stream, 250000));
    for (int i = 0; i < kViewers; ++i) {
      SCOPED_TRACE(i);
      ASSERT_NO_FATAL_FAILURE(read_counters(*viewers[i], streams[i], 250000));
    }
  }
  for (const CounterStream& s : streams) EXPECT_GE(s.packets(), 1000000U / kPacketBytes - 1);
  const std::vector<std::string> m = v.run.process().messages();
  for (int i = 1; i <= kViewers; ++i) {
    const std::string of = " connected to /: " + std::to_string(i) + " of 16 viewers.";
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](const std::string& l) {
      return l.rfind("Viewer 127.0.0.1:", 0) == 0 && l.find(of) != std::string::npos;
    })) << of;
  }
  viewers.clear();
  EXPECT_TRUE(a_viewer_left(v.run));
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, TheFiguresAndTheAnswersThatAreNotTheStream) {
  ViewersRun v;
  ASSERT_TRUE(v.run.start_up());
  // The documents come with the status tick after the start.
  auto answer = [&](const std::string& request) {
    TcpClient c;
    if (!ask(c, v.http.port(), request)) return std::string();
    std::string all;
    for (std::string block; !(block = c.read_for(std::chrono::milliseconds(200))).empty();) {
      all += block;
    }
    return all;
  };
  TcpClient viewer;
  ASSERT_TRUE(ask(viewer, v.http.port(), "GET / HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(viewer.read_exactly(kViewerHead.size()), kViewerHead);
  // The documents come with the first status tick after the start (asked
  // for before it, 503), the viewer with the tick after it came.
  std::string json;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    json = answer("GET /status.json HTTP/1.1\r\n\r\n");
    if (json.rfind("HTTP/1.1 503 ", 0) != 0 && json.find("\"now\": 1,") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(json.find("{\"address\": \"127.0.0.1:" + std::to_string(viewer.local_port()) +
                      "\", \"path\": \"/\""),
            std::string::npos)
      << json;
  ASSERT_EQ(json.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 0), 0U) << json;
  const std::string body = json.substr(json.find("\r\n\r\n") + 4);
  TempDir dir;
  dir.write("status.json", body);
  EXPECT_EQ(std::system(("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                         dir.file("status.json"))
                            .c_str()),
            0)
      << body;

  const std::string metrics = answer("GET /metrics HTTP/1.1\r\n\r\n");
  ASSERT_EQ(metrics.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << metrics;
  EXPECT_NE(metrics.find("\ntesmira_viewers 1\n"), std::string::npos) << metrics;
  dir.write("metrics.prom", metrics.substr(metrics.find("\r\n\r\n") + 4));
  EXPECT_EQ(
      std::system(("promtool check metrics < " + dir.file("metrics.prom") + " >/dev/null").c_str()),
      0);

  const std::string head = answer("HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head, kViewerHead);
  EXPECT_EQ(answer("GET /nothing HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0U);
  EXPECT_EQ(answer("DELETE / HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 405 ", 0), 0U);
  EXPECT_EQ(answer("\x01\x02 garbage\r\n\r\n").rfind("HTTP/1.1 400 ", 0), 0U);
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, AnAddressOutsideTheAllowListIsRefusedWithALine) {
  ViewersRun v("http_allow = 10.0.0.0/8\n");
  ASSERT_TRUE(v.run.start_up());
  TcpClient c;
  ASSERT_TRUE(ask(c, v.http.port(), "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(c.read_exactly(24), "HTTP/1.1 403 Forbidden\r\n");
  EXPECT_TRUE(v.run.process().wait_for_substr(" refused with 403: not in http_allow."));
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, FiftyViewersDoNotHoldUpTheStop) {
  ViewersRun v("http_max_clients = 50\n");
  ASSERT_TRUE(v.run.start_up());
  std::vector<std::unique_ptr<TcpClient>> viewers;
  for (int i = 0; i < 50; ++i) {
    viewers.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(ask(*viewers.back(), v.http.port(), "GET / HTTP/1.1\r\n\r\n"));
  }
  ASSERT_TRUE(v.run.process().wait_for_substr(" connected to /: 50 of 50 viewers."));
  // None of them reads: their sockets fill, and the stop goes on regardless.
  EXPECT_EQ(v.run.stop(), 0);
}

const std::string kReinit = "Datastream lost. Reinit tuner count = ";

// Opens a viewer of the stream and reads its head.
void open_viewer(TcpClient& viewer, uint16_t port) {
  ASSERT_TRUE(ask(viewer, port, "GET / HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(viewer.read_exactly(kViewerHead.size()), kViewerHead);
}

// Reads `bytes` of the counter stream on its own thread; what went wrong,
// or "".
struct CounterReader {
  CounterReader(TcpClient& client, size_t bytes)
      : thread([this, &client, bytes] {
          size_t total = 0;
          while (total < bytes && fault.empty()) {
            const std::string block = client.read_exactly(std::min<size_t>(65536, bytes - total));
            if (block.empty()) {
              fault = "the stream ended after " + std::to_string(total) + " bytes";
              break;
            }
            fault = stream.feed(block);
            total += block.size();
          }
        }) {}
  ~CounterReader() {
    if (thread.joinable()) thread.join();
  }
  CounterReader(const CounterReader&) = delete;
  CounterReader& operator=(const CounterReader&) = delete;

  CounterStream stream;
  std::string fault;
  std::thread thread;  // last: it starts once the others are made
};

TEST(Viewers, TwentyViewersAndTheClassicClientReadTenSecondsOfStreamUnbroken) {
  constexpr int kViewers = 20;
  // Ten seconds of the generator's stream.
  constexpr size_t kTenSeconds = 10 * ksim::kGeneratorBitrate / 8;
  // A shared copy of four seconds, so that it wraps twice meanwhile.
  ViewersRun v("http_max_clients = " + std::to_string(kViewers) +
               "\nhttp_max_lag = " + std::to_string(kTenSeconds * 4 / 10) + "\n");
  ASSERT_TRUE(v.run.start_up());
  TcpClient classic;
  ASSERT_TRUE(connect_to_stream(classic, v.run.port()));
  std::vector<std::unique_ptr<TcpClient>> viewers;
  for (int i = 0; i < kViewers; ++i) {
    viewers.push_back(std::make_unique<TcpClient>());
    ASSERT_NO_FATAL_FAILURE(open_viewer(*viewers.back(), v.http.port()));
  }
  ASSERT_TRUE(v.run.process().wait_for_substr(" connected to /: 20 of 20 viewers."));
  // All read at once, each as fast as it can, for as long as the stream
  // takes to bring ten seconds of itself.
  std::vector<std::unique_ptr<CounterReader>> readers;
  readers.push_back(std::make_unique<CounterReader>(classic, kTenSeconds));
  for (const auto& viewer : viewers) {
    readers.push_back(std::make_unique<CounterReader>(*viewer, kTenSeconds));
  }
  for (const auto& r : readers) r->thread.join();
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(i == 0 ? std::string("the classic client") : "viewer " + std::to_string(i));
    EXPECT_EQ(readers[i]->fault, "");
    EXPECT_GE(readers[i]->stream.packets(), kTenSeconds / kPacketBytes - 1);
  }
  const std::vector<std::string> m = v.run.process().messages();
  for (const std::string& line : m) {
    EXPECT_EQ(line.find(" let go: "), std::string::npos) << line;
    EXPECT_EQ(line.rfind("Dropped", 0), std::string::npos) << line;
  }
  EXPECT_EQ(count_starting(m, kReinit), 0);
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, AStallWithOnlyViewersReinitialisesTheTunerOnce) {
  // Three seconds of stream, then two seconds of nothing.
  ViewersRun v("", "stall.after_bytes = 1500000\nstall.ms = 2000\n");
  ASSERT_TRUE(v.run.start_up());
  TcpClient viewer;
  ASSERT_NO_FATAL_FAILURE(open_viewer(viewer, v.http.port()));
  // Read along; the counters start again with the tuner, so only the
  // amount is looked at.
  size_t before = 0;
  ASSERT_TRUE(poll_until([&] { return v.run.process().count(kReinit + "1") > 0; },
                         [&] { before += viewer.read_for(std::chrono::milliseconds(20)).size(); }));
  EXPECT_GT(before, 0U);
  // The tuner is up again and the same viewer carries its stream.
  size_t after = 0;
  while (after < 200000) {
    const std::string block = viewer.read_exactly(10000);
    ASSERT_FALSE(block.empty()) << "the viewer's stream ended after the re-initialisation";
    after += block.size();
  }
  const std::vector<std::string> m = v.run.process().messages();
  EXPECT_EQ(count_starting(m, kReinit), 1);
  EXPECT_EQ(count_starting(m, "Viewer 127.0.0.1:"), 1) << "only its connected line";
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, AViewerReadingAtATenthOfTheRateIsLetGoAndOnlyIt) {
  constexpr int kLag = 1000000;
  ViewersRun v("http_max_lag = " + std::to_string(kLag) + "\n");
  ASSERT_TRUE(v.run.start_up());
  TcpClient fast;
  TcpClient slow;
  // A small window, so that the system's buffers hold little of its lag.
  slow.set_receive_buffer(16384);
  ASSERT_NO_FATAL_FAILURE(open_viewer(fast, v.http.port()));
  ASSERT_NO_FATAL_FAILURE(open_viewer(slow, v.http.port()));
  // The fast viewer takes the stream as it comes; the slow one a tenth of
  // what the fast one got, however fast the stream is.
  CounterStream fast_stream;
  size_t fast_bytes = 0;
  size_t slow_bytes = 0;
  const auto let_go = [&] {
    const std::vector<std::string> m = v.run.process().messages();
    return std::any_of(m.begin(), m.end(), [](const std::string& l) {
      return l.find(" let go: ") != std::string::npos;
    });
  };
  ASSERT_TRUE(poll_until(
      let_go,
      [&] {
        const std::string block = fast.read_exactly(18800);
        ASSERT_FALSE(block.empty()) << "the fast viewer's stream ended";
        ASSERT_EQ(fast_stream.feed(block), "");
        fast_bytes += block.size();
        while (slow_bytes < fast_bytes / 10) {
          const std::string bit =
              slow.read_exactly(std::min<size_t>(1880, fast_bytes / 10 - slow_bytes));
          if (bit.empty()) break;
          slow_bytes += bit.size();
        }
      },
      std::chrono::seconds(90)));
  // The fast one goes on without a break.
  for (int i = 0; i < 20; ++i) {
    const std::string block = fast.read_exactly(18800);
    ASSERT_FALSE(block.empty()) << "the fast viewer was let go too";
    ASSERT_EQ(fast_stream.feed(block), "");
  }
  const std::vector<std::string> m = v.run.process().messages();
  const std::vector<std::string> lines = lines_starting(m, {"Viewer 127.0.0.1:"});
  const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" let go: ") != std::string::npos;
  });
  ASSERT_NE(line, lines.end());
  unsigned long long behind = 0;
  ASSERT_EQ(
      std::sscanf(line->c_str() + line->find(" let go: "), " let go: %llu bytes behind", &behind),
      1)
      << *line;
  EXPECT_GT(behind, static_cast<unsigned long long>(kLag)) << *line;
  EXPECT_LT(behind, 2ULL * kLag) << *line;
  EXPECT_NE(line->find("(http_max_lag 1000000); it read "), std::string::npos) << *line;
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.find(" let go: ") != std::string::npos; }),
      1);
  EXPECT_EQ(count_starting(m, kReinit), 0);
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, RefusedWith503AtTheLimitAndServedAgainOnceOneLeaves) {
  ViewersRun v("http_max_clients = 2\n");
  ASSERT_TRUE(v.run.start_up());
  auto first = std::make_unique<TcpClient>();
  TcpClient second;
  ASSERT_NO_FATAL_FAILURE(open_viewer(*first, v.http.port()));
  ASSERT_NO_FATAL_FAILURE(open_viewer(second, v.http.port()));
  TcpClient third;
  ASSERT_TRUE(ask(third, v.http.port(), "GET / HTTP/1.1\r\n\r\n"));
  // The refusal, then the end of the connection.
  const std::string refusal = third.read_for(std::chrono::seconds(20));
  EXPECT_EQ(refusal.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U) << refusal;
  EXPECT_NE(refusal.find("\r\nRetry-After: "), std::string::npos) << refusal;
  ASSERT_TRUE(v.run.process().wait_for_substr(" refused with 503: all 2 places are taken."));
  first.reset();
  ASSERT_TRUE(a_viewer_left(v.run));
  TcpClient fourth;
  ASSERT_NO_FATAL_FAILURE(open_viewer(fourth, v.http.port()));
  CounterStream stream;
  ASSERT_NO_FATAL_FAILURE(read_counters(fourth, stream, 100000));
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, ARequestSentAByteASecondIsClosedAt5sWhileOthersAreServed) {
  ViewersRun v;
  ASSERT_TRUE(v.run.start_up());
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  TcpClient slow;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ask(slow, v.http.port(), request.substr(0, 1)));
  TcpClient other;
  ASSERT_NO_FATAL_FAILURE(open_viewer(other, v.http.port()));
  CounterStream stream;
  std::string answer;
  size_t sent = 1;
  // A byte a second: each second's wait is a look for the answer.
  ASSERT_TRUE(poll_until([&] { return !answer.empty(); },
                         [&] {
                           answer += slow.read_for(std::chrono::seconds(1));
                           if (answer.empty() && sent < request.size())
                             slow.send(request.substr(sent++, 1));
                           ASSERT_NO_FATAL_FAILURE(read_counters(other, stream, 18800));
                         },
                         std::chrono::seconds(60)));
  // The server's clock counts whole milliseconds from its own look at the
  // connection: a few of them either side of the test's.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  EXPECT_LT(sent, request.size()) << "the whole request went out before the answer";
  EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0U) << answer;
  EXPECT_TRUE(v.run.process().wait_for_substr(" refused with 408: no whole request within 5 s."));
  ASSERT_NO_FATAL_FAILURE(read_counters(other, stream, 100000));
  EXPECT_EQ(v.run.stop(), 0);
}

TEST(Viewers, OffByDefault) {
  SimRun run(kTunedDefaultSky + "pids = 256\n");
  ASSERT_TRUE(run.start_up());
  EXPECT_EQ(run.stop(), 0);
  const std::vector<std::string> m = run.process().messages();
  EXPECT_EQ(count_starting(m, "** conf_int: http_port=0"), 1);
  EXPECT_EQ(count_starting(m, "** conf_int: http_max"), 0);
  EXPECT_EQ(count_starting(m, "Viewer "), 0);
  EXPECT_EQ(count_starting(m, "Listening on "), 1);
}

}  // namespace
}  // namespace tesmira::e2e
