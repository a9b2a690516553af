#include "server/viewer_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "intake/ts_packet.h"
#include "log/log_capture.h"
#include "platform/clock.h"
#include "server/pid_packets.h"

namespace tesmira {
namespace {

constexpr int64_t kDeadline_ms = 30000;
constexpr size_t kPacket = kPacketBytes;

// Packets numbered from `first`, the number in the four bytes after the header.
std::vector<uint8_t> numbered(uint32_t first, size_t count) {
  std::vector<uint8_t> out(count * kPacket, 0xA5);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = out.data() + i * kPacket;
    const uint32_t n = first + static_cast<uint32_t>(i);
    p[0] = 0x47;
    std::memcpy(p + 4, &n, sizeof n);
  }
  return out;
}

uint32_t number_of(const uint8_t* packet) {
  uint32_t n = 0;
  std::memcpy(&n, packet + 4, sizeof n);
  return n;
}

// A player: a blocking socket on the port, read with deadlines.
class Player {
 public:
  explicit Player(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Player() { ::close(fd_); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool send(const std::string& text) {
    return connected_ &&
           ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads until `done` holds for what came, the connection ends or the
  // deadline passes; what came stays in received().
  template <typename Done>
  bool read_until(Done done) {
    const int64_t start = platform::monotonic_ms();
    char buffer[65536];
    while (!done(received_)) {
      if (platform::monotonic_ms() - start > kDeadline_ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
        return done(received_);
      }
      received_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Ends its side of the connection, as a player that has gone does.
  void finish() { ::shutdown(fd_, SHUT_WR); }

  // Reads to the end of the connection.
  bool read_to_end() {
    return read_until([this](const std::string&) { return ended_; });
  }

  const std::string& received() const { return received_; }
  bool ended() const { return ended_; }

 private:
  int fd_;
  bool connected_ = false;
  bool ended_ = false;
  std::string received_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A server on a loopback port, run by its own thread.
class Served {
 public:
  explicit Served(const ViewerSettings& settings, const ViewerFilterFlags* flags = nullptr,
                  ViewerFilterWorker* worker = nullptr,
                  ViewerDocuments documents = {[] { return std::string("{\"in\":1}"); },
                                               [] { return std::string("tesmira_up 1\n"); }})
      : server_(settings, std::move(documents)) {
    if (flags != nullptr) server_.use_viewer_filters(flags, worker);
    listener_ = platform::tcp_socket();
    ok_ = server_.reserve() && listener_ != platform::kInvalidSocket &&
          platform::bind_ipv4(listener_, platform::parse_ipv4("127.0.0.1"), 0) &&
          platform::listen_socket(listener_, 64) && platform::set_nonblocking(listener_);
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    getsockname(static_cast<int>(listener_), reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    if (ok_) thread_ = std::thread([this] { server_.run(listener_); });
  }
  ~Served() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    platform::close_socket(listener_);
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  ViewerServer& server() { return server_; }

  // Feeds `count` numbered packets, going on from the last.
  void feed(size_t count) {
    const std::vector<uint8_t> packets = numbered(next_, count);
    server_.take(packets.data(), static_cast<int32_t>(packets.size()));
    next_ += static_cast<uint32_t>(count);
  }

 private:
  ViewerServer server_;
  platform::SocketHandle listener_ = platform::kInvalidSocket;
  uint16_t port_ = 0;
  bool ok_ = false;
  uint32_t next_ = 0;
  std::thread thread_;
};

ViewerSettings settings_for(int32_t clients, int32_t lag = 65536) {
  ViewerSettings s;
  s.http_port = 1;
  s.http_max_clients = clients;
  s.http_max_lag = lag;
  return s;
}

// Waits until `condition` holds, at most kDeadline_ms.
template <typename Condition>
bool eventually(Condition condition) {
  const int64_t start = platform::monotonic_ms();
  while (!condition()) {
    if (platform::monotonic_ms() - start > kDeadline_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// The packets after the head: whole, and numbered one after another.
void expect_consecutive(const std::string& received, size_t head, uint32_t& first, size_t& count) {
  ASSERT_EQ(received.compare(0, head, kStreamHead), 0);
  const std::string body = received.substr(head);
  ASSERT_EQ(body.size() % kPacket, 0U);
  count = body.size() / kPacket;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  first = count > 0 ? number_of(bytes) : 0;
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(bytes[i * kPacket], 0x47);
    ASSERT_EQ(number_of(bytes + i * kPacket), first + i) << "packet " << i;
  }
}

TEST(ViewerServer, EveryViewerGetsTheStreamFromTheLivePointInWholePackets) {
  testing::LogCapture log(testing::LogThreads::several);
  Served s(settings_for(4, 1048576));
  ASSERT_TRUE(s.ok());
  s.feed(10);  // before anyone: not sent
  Player a(s.port());
  Player b(s.port());
  ASSERT_TRUE(a.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(b.send("GET /?any=thing HTTP/1.0\n\n"));
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 2; }));
  // Packets in deliveries of many sizes; each viewer gets them all.
  for (size_t n : {1, 7, 300, 2, 174, 175}) s.feed(n);
  const size_t total = 1 + 7 + 300 + 2 + 174 + 175;
  for (Player* p : {&a, &b}) {
    ASSERT_TRUE(p->read_until(
        [&](const std::string& r) { return r.size() >= kStreamHead.size() + total * kPacket; }));
    uint32_t first = 0;
    size_t count = 0;
    expect_consecutive(p->received(), kStreamHead.size(), first, count);
    EXPECT_EQ(first, 10U);
    EXPECT_EQ(count, total);
  }
  // The server counts what it sent once its send has returned, which may be
  // after the player has read it.
  EXPECT_TRUE(eventually([&] { return s.server().counts().bytes == 2 * total * kPacket; }))
      << s.server().counts().bytes;
  EXPECT_EQ(s.server().counts().served, 2U);
  const auto connected_lines = [&log] {
    const std::vector<std::string> m = log.messages();
    return std::count_if(m.begin(), m.end(), [](const std::string& l) {
      return l.rfind("Viewer 127.0.0.1:", 0) == 0 && (has(l, " connected to /: 1 of 4 viewers.") ||
                                                      has(l, " connected to /: 2 of 4 viewers."));
    });
  };
  EXPECT_TRUE(eventually([&] { return connected_lines() == 2; })) << connected_lines();
}

TEST(ViewerServer, AnswersWhatIsNotTheStream) {
  struct Case {
    std::string request;
    std::string starts;  // the response's first bytes
    std::string also;    // a part it must have, or ""
    std::string line;    // a part of the line logged, or ""
  };
  const std::vector<Case> cases = {
      {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", "Allow: GET, HEAD\r\n",
       "refused with 405: a method other than GET or HEAD."},
      {"GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "",
       "refused with 404: nothing is served at /x."},
      {"\x16\x03\x01garbage", "HTTP/1.1 400 Bad Request\r\n", "",
       "refused with 400: the request could not be read."},
      {"HEAD / HTTP/1.1\r\n\r\n", kStreamHead, "", ""},
      {"GET /metrics HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
       "Content-Length: 13\r\n",
       "\r\n\r\ntesmira_up 1\n", ""},
      {"GET /status.json HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8\r\n",
       "\r\n\r\n{\"in\":1}", ""},
      {"HEAD /status.json HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 8\r\n", ""},
      {"GET /pids/0,9000 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "",
       "refused with 400: pids item 2 (9000) is above 8191."},
      {"GET /?pids=0,,1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "",
       "refused with 400: pids item 2 is empty."},
      // Nothing is delivered here: the tables a programme needs never come.
      {"GET /service/2176 HTTP/1.1\r\n\r\n", "HTTP/1.1 503 Service Unavailable\r\n", "",
       "refused with 503: no PAT has come within 5 s."},
      {"HEAD /pids/0,17 HTTP/1.1\r\n\r\n", kStreamHead, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    testing::LogCapture log(testing::LogThreads::several);
    Served s(settings_for(4));
    ASSERT_TRUE(s.ok());
    Player p(s.port());
    ASSERT_TRUE(p.send(c.request));
    s.feed(5);
    ASSERT_TRUE(p.read_to_end());
    EXPECT_EQ(p.received().rfind(c.starts, 0), 0U) << p.received();
    EXPECT_TRUE(has(p.received(), c.also)) << p.received();
    if (c.request.rfind("HEAD", 0) == 0) {
      EXPECT_EQ(p.received().substr(p.received().size() - 4), "\r\n\r\n");  // no body
    }
    if (!c.line.empty()) {
      ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> m = log.messages();
        return std::any_of(m.begin(), m.end(),
                           [&](const std::string& l) { return has(l, c.line); });
      }));
    }
    EXPECT_EQ(s.server().counts().served, 0U);
  }
}

TEST(ViewerServer, RefusesBeyondItsPlacesAndServesAgainOnceOneLeaves) {
  testing::LogCapture log(testing::LogThreads::several);
  Served s(settings_for(2));
  ASSERT_TRUE(s.ok());
  auto a = std::make_unique<Player>(s.port());
  Player b(s.port());
  ASSERT_TRUE(a->send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(b.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 2; }));
  {
    Player c(s.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(c.read_to_end());
    EXPECT_EQ(c.received().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U);
    EXPECT_TRUE(has(c.received(), "Retry-After: 5\r\n"));
    // Documents are served whatever the viewers' count.
    Player scrape(s.port());
    ASSERT_TRUE(scrape.send("GET /metrics HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(scrape.read_to_end());
    EXPECT_EQ(scrape.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
  }
  a.reset();
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 1; }));
  Player d(s.port());
  ASSERT_TRUE(d.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 2; }));
  s.feed(3);
  ASSERT_TRUE(d.read_until(
      [](const std::string& r) { return r.size() >= kStreamHead.size() + 3 * kPacket; }));
  const std::vector<std::string> m = log.messages();
  EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& l) {
    return has(l, " refused with 503: all 2 places are taken.");
  }));
  EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& l) {
    return l.rfind("Viewer 127.0.0.1:", 0) == 0 && has(l, " left after ") && has(l, " s, 0 bytes.");
  }));
}

// A player that has ended its side while the stream stalls leaves within
// the quiet end's wait and frees its place; one that goes on reading after
// ending its side is streamed to as long as bytes go to it.
TEST(ViewerServer, APlayerThatEndedItsSideDuringAStallFreesItsPlace) {
  testing::LogCapture log(testing::LogThreads::several);
  Served s(settings_for(1));
  ASSERT_TRUE(s.ok());
  Player gone(s.port());
  ASSERT_TRUE(gone.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(gone.read_until([](const std::string& r) { return r.size() >= kStreamHead.size(); }));
  gone.finish();
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 0; }));

  Player reading(s.port());
  ASSERT_TRUE(reading.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 1; }));
  reading.finish();
  // Fed packet after packet for twice the quiet end's wait: it stays and
  // gets every one.
  const int64_t until = platform::monotonic_ms() + 2 * kViewerQuietEnd_ms;
  for (size_t fed = 1; platform::monotonic_ms() < until; ++fed) {
    s.feed(1);
    const size_t want = kStreamHead.size() + fed * kPacket;
    ASSERT_TRUE(reading.read_until([&](const std::string& r) { return r.size() >= want; }));
  }
  EXPECT_EQ(s.server().counts().now, 1U);
}

// Packets of `pids`, numbered from `first`.
std::vector<uint8_t> of_pids(uint32_t first, const std::vector<int>& pids) {
  return test::with_pids(numbered(first, pids.size()), pids);
}

// The numbers of the packets after the head.
std::vector<uint32_t> numbers_after_head(const std::string& received) {
  std::vector<uint32_t> n;
  for (size_t at = kStreamHead.size(); at + kPacket <= received.size(); at += kPacket) {
    n.push_back(number_of(reinterpret_cast<const uint8_t*>(received.data()) + at));
  }
  return n;
}

// A tuner for the worker: grants every PID but 4097, counts what is wanted.
struct GrantingTuner {
  std::mutex m;
  ViewerPids wanted;  // under m
  ViewerFilterCalls calls() {
    ViewerFilterCalls c;
    c.add = [](const ViewerPids& pids) {
      ViewerFilterResult r;
      r.done = true;
      r.installed = 1;
      if (pids[4097]) {
        r.refused = true;
        r.pid = 4097;
      }
      return r;
    };
    c.set = [this](const ViewerPids& pids) {
      std::lock_guard<std::mutex> hold(m);
      wanted = pids;
      return true;
    };
    c.closings = [] { return uint64_t{0}; };
    return c;
  }
  ViewerPids now() {
    std::lock_guard<std::mutex> hold(m);
    return wanted;
  }
};

TEST(ViewerServer, EachViewerGetsWhatItAskedForFromTheOneCopy) {
  testing::LogCapture log(testing::LogThreads::several);
  ViewerFilterFlags flags;
  flags.on[4096].store(1);  // a viewers' filter delivers PID 4096
  GrantingTuner tuner;
  ViewerFilterWorker worker(tuner.calls(), 0);
  ASSERT_TRUE(worker.create());
  // The worker's thread, ended however the test ends.
  struct Rounds {
    std::atomic<bool> done{false};
    std::thread thread;
    ~Rounds() {
      done.store(true);
      thread.join();
    }
  } rounds;
  rounds.thread = std::thread([&] {
    while (!rounds.done.load()) worker.round(5);
  });
  {
    Served s(settings_for(4, 1048576), &flags, &worker);
    ASSERT_TRUE(s.ok());
    Player as_set(s.port());
    auto chosen = std::make_unique<Player>(s.port());
    Player satip(s.port());
    Player refused(s.port());
    ASSERT_TRUE(as_set.send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(chosen->send("GET /pids/0,4096 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(satip.send("GET /?src=1&pids=17 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(refused.send("GET /pids/4096,4097 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(refused.read_to_end());
    EXPECT_EQ(refused.received().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U);
    ASSERT_TRUE(eventually([&] { return s.server().counts().now == 3; }));
    EXPECT_EQ(tuner.now().count(), 3U);  // 0, 17, 4096
    // The filters of pids and service: PID 4096 comes through them too.
    const std::vector<uint8_t> classic = of_pids(0, {0, 256, 4096});
    s.server().take(classic.data(), static_cast<int32_t>(classic.size()));
    // The viewers' filters: 4096 once more, and 17 whose filter is gone.
    const std::vector<uint8_t> viewers = of_pids(3, {4096, 17});
    s.server().take_for_viewers(viewers.data(), static_cast<int32_t>(viewers.size()), false);
    const std::vector<uint8_t> more = of_pids(5, {17, 0});
    s.server().take(more.data(), static_cast<int32_t>(more.size()));
    const std::vector<std::vector<uint32_t>> expected = {{0, 1, 2, 5, 6}, {0, 3, 6}, {5}};
    Player* players[] = {&as_set, chosen.get(), &satip};
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(players[i]->read_until([&](const std::string& r) {
        return r.size() >= kStreamHead.size() + expected[i].size() * kPacket;
      }));
      EXPECT_EQ(numbers_after_head(players[i]->received()), expected[i]);
    }
    // Nothing more than that was sent.
    EXPECT_TRUE(eventually([&] { return s.server().counts().bytes == 9 * kPacket; }));
    // Gone once a send to it fails.
    chosen.reset();
    ASSERT_TRUE(eventually([&] {
      s.server().take(more.data() + kPacket, static_cast<int32_t>(kPacket));
      return tuner.now().count() == 1;  // 17 alone
    }));
    const std::vector<std::string> m = log.messages();
    for (const char* part :
         {" connected to /pids/0,4096 (pids 0,4096): ", " connected to / (pids 17): ",
          " refused with 503: the driver gives no more filters: SetFilter(pid=4097) failed with 1 "
          "installed (0 for pids and service, 1 for viewers)."}) {
      EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](const std::string& l) {
        return has(l, part);
      })) << part;
    }
  }
}

TEST(ViewerServer, AnAddressOutsideTheAllowListIsRefused) {
  testing::LogCapture log(testing::LogThreads::several);
  ViewerSettings settings = settings_for(4);
  settings.http_allow.everyone = false;
  settings.http_allow.prefixes = {*parse_ipv4_prefix("10.0.0.0/8")};
  Served s(settings);
  ASSERT_TRUE(s.ok());
  Player p(s.port());
  ASSERT_TRUE(p.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(p.read_to_end());
  EXPECT_EQ(p.received().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0U);
  ASSERT_TRUE(eventually([&] {
    const std::vector<std::string> m = log.messages();
    return std::any_of(m.begin(), m.end(), [](const std::string& l) {
      return has(l, " refused with 403: not in http_allow.");
    });
  }));
}

TEST(ViewerServer, ASlowViewerIsLetGoAndTheOthersSeeNoBreak) {
  testing::LogCapture log(testing::LogThreads::several);
  Served s(settings_for(4, 65536));
  ASSERT_TRUE(s.ok());
  Player slow(s.port());
  Player fast(s.port());
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(fast.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 2; }));
  // The stream goes on as fast as the reading viewer takes it; the other
  // reads nothing, until its socket is full and it falls behind.
  size_t fed = 0;
  const int64_t start = platform::monotonic_ms();
  while (s.server().counts().let_go_lag == 0 && platform::monotonic_ms() - start < kDeadline_ms) {
    s.feed(100);
    fed += 100;
    ASSERT_TRUE(fast.read_until([&](const std::string& r) {
      return r.size() + 32 * kPacket >= kStreamHead.size() + fed * kPacket;
    }));
  }
  ASSERT_EQ(s.server().counts().let_go_lag, 1U);
  s.feed(50);
  fed += 50;
  ASSERT_TRUE(fast.read_until(
      [&](const std::string& r) { return r.size() >= kStreamHead.size() + fed * kPacket; }));
  uint32_t first = 0;
  size_t count = 0;
  expect_consecutive(fast.received(), kStreamHead.size(), first, count);
  EXPECT_EQ(first, 0U);
  EXPECT_EQ(count, fed);
  EXPECT_EQ(s.server().counts().now, 1U);
  // The slow one has what it read before, and then its connection ends.
  EXPECT_TRUE(slow.read_to_end());
  const std::vector<std::string> m = log.messages();
  EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& l) {
    return l.rfind("Viewer 127.0.0.1:", 0) == 0 && has(l, " let go: ") &&
           has(l, " bytes behind the live stream (http_max_lag 65536); it read ") &&
           has(l, " stream.");
  }));
}

// The lines of `log` that say a refusal with `status`, and how many
// refusals they stand for: each itself and those it says were left out.
std::pair<int, int64_t> refusal_lines(const testing::LogCapture& log, int status) {
  const std::string said = " refused with " + std::to_string(status) + ": ";
  const std::string more = " more like it left out).";
  int lines = 0;
  int64_t refusals = 0;
  for (const std::string& l : log.messages()) {
    if (!has(l, said)) continue;
    ++lines;
    ++refusals;
    const size_t at = l.rfind(" (");
    if (at != std::string::npos && l.ends_with(more)) refusals += std::atoll(l.c_str() + at + 2);
  }
  return {lines, refusals};
}

TEST(ViewerServer, RefusalsAreCountedAndSaidByKindAtMostOnceASecondEach) {
  testing::LogCapture log(testing::LogThreads::several);
  // No documents yet: /metrics is refused as not ready.
  Served s(settings_for(1), nullptr, nullptr, {});
  ASSERT_TRUE(s.ok());
  auto refused = [&](const std::string& request) {
    Player p(s.port());
    EXPECT_TRUE(p.send(request));
    EXPECT_TRUE(p.read_to_end());
    return p.received().substr(0, 12);
  };
  Player viewer(s.port());
  ASSERT_TRUE(viewer.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 1; }));
  // A burst of each kind, one after another, as fast as they are answered.
  const int64_t start = platform::monotonic_ms();
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(refused("GET /x HTTP/1.1\r\n\r\n"), "HTTP/1.1 404");
    EXPECT_EQ(refused("POST / HTTP/1.1\r\n\r\n"), "HTTP/1.1 405");
    EXPECT_EQ(refused("GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 503");
    EXPECT_EQ(refused("GET /metrics HTTP/1.1\r\n\r\n"), "HTTP/1.1 503");
  }
  const int64_t burst_end = platform::monotonic_ms();
  // Every kind is said the first time, whatever another said just before,
  // then at most once a second.
  const int64_t most = 1 + (burst_end - start) / kViewerLineGap_ms;
  const std::vector<std::string> first = log.messages();
  for (const char* line : {" refused with 404: nothing is served at /x.",
                           " refused with 405: a method other than GET or HEAD.",
                           " refused with 503: all 1 places are taken.",
                           " refused with 503: the figures are not made yet."}) {
    SCOPED_TRACE(line);
    const auto n = std::count_if(first.begin(), first.end(),
                                 [&](const std::string& l) { return l.ends_with(line); });
    EXPECT_GE(n, 1);
    EXPECT_LE(n, most);
  }
  // A second after the burst the next one of a kind is said, with how many
  // were left out since the last line: every refusal is accounted for.
  ASSERT_TRUE(
      eventually([&] { return platform::monotonic_ms() - burst_end > kViewerLineGap_ms + 10; }));
  EXPECT_EQ(refused("GET /y HTTP/1.1\r\n\r\n"), "HTTP/1.1 404");
  ASSERT_TRUE(eventually([&] { return refusal_lines(log, 404).second == kRounds + 1; }))
      << refusal_lines(log, 404).second;
  const std::vector<std::string> m = log.messages();
  EXPECT_TRUE(has(m.back(), " refused with 404: nothing is served at /y")) << m.back();

  const ViewerCounts c = s.server().counts();
  const std::array<uint64_t, kRefusalKinds> expected = {
      0, 0, kRounds + 1, kRounds, 0, kRounds, 0, kRounds, 0, 0, 0};
  EXPECT_EQ(c.refused, expected);
  for (size_t i = 0; i < kRefusalKinds; ++i) {
    SCOPED_TRACE(refusal_word(static_cast<Refusal>(i)));
    EXPECT_EQ(refusal_status(static_cast<Refusal>(i)) == 503, i >= 5);
  }
}

TEST(ViewerServer, ARequestThatComesTooSlowlyIsAnsweredAt5s) {
  testing::LogCapture log(testing::LogThreads::several);
  Served s(settings_for(4));
  ASSERT_TRUE(s.ok());
  // Before the connection, so that the wait is counted from no later.
  const int64_t start = platform::monotonic_ms();
  Player slow(s.port());
  ASSERT_TRUE(slow.send("GET / HT"));
  // Another is served meanwhile.
  Player other(s.port());
  ASSERT_TRUE(other.send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return s.server().counts().now == 1; }));
  ASSERT_TRUE(slow.read_to_end());
  EXPECT_GE(platform::monotonic_ms() - start, 5000);
  EXPECT_EQ(slow.received().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0U);
}

TEST(ViewerServer, AListenerThatFailsForGoodDoesNotSpinTheTurns) {
  testing::LogCapture log(testing::LogThreads::several);
  ViewerServer server(settings_for(4), {});
  ASSERT_TRUE(server.reserve());
  // Bound but never listening: every wait sees it hung up, every accept fails.
  const platform::SocketHandle listener = platform::tcp_socket();
  ASSERT_NE(listener, platform::kInvalidSocket);
  ASSERT_TRUE(platform::bind_ipv4(listener, platform::parse_ipv4("127.0.0.1"), 0));
  ASSERT_TRUE(platform::set_nonblocking(listener));
  constexpr int kTurns = 5;
  constexpr int64_t kWait_ms = 100;
  const int64_t start = platform::monotonic_ms();
  for (int i = 0; i < kTurns; ++i) server.turn(listener, kWait_ms);
  // Each turn after the failure waits its whole time.
  EXPECT_GE(platform::monotonic_ms() - start, (kTurns - 1) * kWait_ms);
  int lines = 0;
  for (const std::string& line : log.messages()) {
    if (has(line, "The viewers' port cannot take a connection (")) ++lines;
  }
  EXPECT_EQ(lines, 1);
  platform::close_socket(listener);
}

TEST(RateText, ShortUnits) {
  EXPECT_EQ(rate_text(950), "950 B/s");
  EXPECT_EQ(rate_text(120000), "120 kB/s");
  EXPECT_EQ(rate_text(1400000), "1.4 MB/s");
}

}  // namespace
}  // namespace tesmira
