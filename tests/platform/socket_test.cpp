#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tesmira::platform {
namespace {

constexpr int64_t kDeadline_ms = 20000;

// A port on 127.0.0.1 that was free a moment ago.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The peer of the server socket under test.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  std::string read(size_t n) {
    std::string out;
    const int64_t start = monotonic_ms();
    char buf[256];
    while (out.size() < n && monotonic_ms() - start < kDeadline_ms) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }

  // Reads until the connection ends: 0 for an orderly end, else the error.
  int read_to_end(size_t& bytes) {
    bytes = 0;
    const int64_t start = monotonic_ms();
    char buf[4096];
    while (monotonic_ms() - start < kDeadline_ms) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r < 0) return errno;
      if (r == 0) return 0;
      bytes += static_cast<size_t>(r);
    }
    return ETIME;
  }

  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Closes with a reset, so that the server's next sends fail.
  void reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Closes a socket of the layer at the end of a scope.
struct Owned {
  SocketHandle s;
  ~Owned() { close_socket(s); }
};

// Binds `s` to 127.0.0.1:`port` and listens with a queue of one.
bool listen_on_loopback(SocketHandle s, uint16_t port) {
  return bind_ipv4(s, parse_ipv4("127.0.0.1"), port) && listen_socket(s, 1);
}

// SIGPIPE at its default action, which would end this test program, for
// as long as this lives.
class DefaultSigpipe {
 public:
  DefaultSigpipe() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    set_ = sigaction(SIGPIPE, &dfl, &old_) == 0;
  }
  ~DefaultSigpipe() {
    if (set_) sigaction(SIGPIPE, &old_, nullptr);
  }
  DefaultSigpipe(const DefaultSigpipe&) = delete;
  DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;
  bool set() const { return set_; }

 private:
  struct sigaction old_ {};
  bool set_ = false;
};

// A listener on loopback, a client of it and the connection accepted.
struct Connected {
  Owned listener{tcp_socket()};
  uint16_t port = free_port();
  bool listening = listen_on_loopback(listener.s, port);
  Client client{port};
  Owned conn{accept_connection(listener.s)};

  bool ok() const { return listening && client.connected() && conn.s != kInvalidSocket; }
};

TEST(Ipv4Text, ParsesAndFormatsDottedAddresses) {
  char text[16];
  format_ipv4(parse_ipv4("127.0.0.1"), text);
  EXPECT_STREQ(text, "127.0.0.1");
  format_ipv4(parse_ipv4("10.20.30.40"), text);
  EXPECT_STREQ(text, "10.20.30.40");
  for (const char* bad : {"", "1.2.3", "256.1.1.1", "abc", "1.2.3.4.5", " 1.2.3.4"}) {
    EXPECT_EQ(parse_ipv4(bad), 0xFFFFFFFFU) << bad;
  }
  EXPECT_EQ(parse_ipv4(nullptr), 0xFFFFFFFFU);
}

TEST(Socket, BindListenAcceptAndSend) {
  ASSERT_TRUE(socket_library_start());
  Owned listener{tcp_socket()};
  ASSERT_NE(listener.s, kInvalidSocket);
  const uint16_t port = free_port();
  ASSERT_TRUE(listen_on_loopback(listener.s, port));

  Client client(port);
  ASSERT_TRUE(client.connected());
  Owned conn{accept_connection(listener.s)};
  ASSERT_NE(conn.s, kInvalidSocket);
  const std::string hello = "hello";
  EXPECT_EQ(send_bytes(conn.s, reinterpret_cast<const uint8_t*>(hello.data()), hello.size()), 5);
  EXPECT_EQ(client.read(5), hello);
}

TEST(Socket, SecondBindOnAListeningPortFails) {
  Owned first{tcp_socket()};
  Owned second{tcp_socket()};
  const uint16_t port = free_port();
  ASSERT_TRUE(listen_on_loopback(first.s, port));
  EXPECT_FALSE(bind_ipv4(second.s, parse_ipv4("127.0.0.1"), port));
  EXPECT_EQ(last_socket_error(), EADDRINUSE);
  EXPECT_FALSE(bind_ipv4(kInvalidSocket, parse_ipv4("127.0.0.1"), port));
  EXPECT_EQ(last_socket_error(), EBADF);
}

TEST(Socket, SendToAClosedPeerFailsWithoutSigpipe) {
  const DefaultSigpipe sigpipe;
  ASSERT_TRUE(sigpipe.set());
  Connected pair;
  ASSERT_TRUE(pair.ok());
  Owned& conn = pair.conn;
  pair.client.reset();

  const uint8_t block[4096] = {};
  int64_t result = 0;
  const int64_t start = monotonic_ms();
  while (result >= 0 && monotonic_ms() - start < kDeadline_ms) {
    result = send_bytes(conn.s, block, sizeof block);
    if (result >= 0) sleep_ms(1);
  }
  EXPECT_EQ(result, -1);
  const int error = last_socket_error();
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(Socket, FirstNonLoopbackAddressInInterfaceOrder) {
  const uint32_t lo = parse_ipv4("127.0.0.1");
  const uint32_t lan = parse_ipv4("192.168.1.20");
  const uint32_t second = parse_ipv4("10.0.0.5");
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> list;
    std::optional<uint32_t> first;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"loopback only", {{lo, true, true}}, std::nullopt},
      {"loopback first, then the LAN", {{lo, true, true}, {lan, true, false}}, lan},
      {"interfaces in order", {{second, true, false}, {lan, true, false}}, second},
      {"an interface that is down is skipped", {{second, false, false}, {lan, true, false}}, lan},
      // A Debian host's name maps to 127.0.1.1; an interface may carry such an address too.
      {"any 127/8 address counts as loopback",
       {{parse_ipv4("127.0.1.1"), true, false}, {lan, true, false}},
       lan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_non_loopback_ipv4(c.list), c.first);
  }
}

TEST(Socket, BindErrorsAreClassifiedFromTheRealCalls) {
  Owned holder{tcp_socket()};
  const uint16_t port = free_port();
  ASSERT_TRUE(listen_on_loopback(holder.s, port));
  Owned second{tcp_socket()};
  EXPECT_FALSE(bind_ipv4(second.s, parse_ipv4("127.0.0.1"), port));
  EXPECT_EQ(classify_bind_error(last_socket_error()), BindFailure::in_use);
  // A documentation address, never one of this host's; binding sends nothing.
  Owned third{tcp_socket()};
  EXPECT_FALSE(bind_ipv4(third.s, parse_ipv4("192.0.2.1"), 0));
  EXPECT_EQ(classify_bind_error(last_socket_error()), BindFailure::not_local);
  EXPECT_EQ(classify_bind_error(EACCES), BindFailure::access);
  EXPECT_EQ(classify_bind_error(EINVAL), BindFailure::other);
  EXPECT_EQ(socket_error_text(EADDRINUSE), std::strerror(EADDRINUSE));
}

// A peer that stops reading: once both buffers are full, a send moves no
// byte and fails when the deadline has passed, with the timeout code.
TEST(Socket, SendThatMovesNothingFailsAtItsDeadline) {
  Owned listener{tcp_socket()};
  const uint16_t port = free_port();
  ASSERT_TRUE(listen_on_loopback(listener.s, port));
  Client client(port);
  ASSERT_TRUE(client.connected());
  Owned conn{accept_connection(listener.s)};
  ASSERT_NE(conn.s, kInvalidSocket);
  ASSERT_TRUE(set_send_timeout(conn.s, 200));

  const uint8_t block[65536] = {};
  int64_t result = 0;
  int64_t sent = 0;
  const int64_t start = monotonic_ms();
  while (result >= 0 && monotonic_ms() - start < kDeadline_ms) {
    result = send_bytes(conn.s, block, sizeof block);
    if (result > 0) sent += result;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(last_socket_error(), ETIMEDOUT);
  EXPECT_GT(sent, 0);
  // The connection itself is sound: what the peer reads frees room again.
  EXPECT_GE(client.read(1000).size(), 1000U);
}

// What the server sees of a client, without reading from it: an end of
// stream alone leaves a connection that still carries the stream; a reset,
// or the reset a send to a closed client provokes, ends it.
TEST(Socket, PeerStateTellsAnEndOfStreamFromAReset) {
  struct Case {
    const char* what;
    void (*act)(Client&);
    PeerState first;  // what the look shows once the client has acted
    bool send_then;   // then one send, and what the look shows after it
    PeerState after_send;
    std::vector<int> errors;  // the code last_socket_error() gives with the last look
  };
  const Case cases[] = {
      {"open", [](Client&) {}, PeerState::open, true, PeerState::open, {}},
      {"only stopped sending",
       [](Client& c) { c.shutdown_send(); },
       PeerState::finished,
       true,
       PeerState::finished,
       {EPIPE}},
      {"closed",
       [](Client& c) { c.close(); },
       PeerState::finished,
       true,
       PeerState::gone,
       {EPIPE, ECONNRESET}},
      {"reset",
       [](Client& c) { c.reset(); },
       PeerState::gone,
       false,
       PeerState::gone,
       {ECONNRESET}},
  };
  Owned listener{tcp_socket()};
  const uint16_t port = free_port();
  ASSERT_TRUE(listen_on_loopback(listener.s, port));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(port);
    ASSERT_TRUE(client.connected());
    Owned conn{accept_connection(listener.s)};
    ASSERT_NE(conn.s, kInvalidSocket);
    EXPECT_EQ(peer_state(conn.s), PeerState::open);
    c.act(client);
    // Waits for the client's segment to arrive; "open" shows at once.
    auto settles_at = [&](PeerState wanted) {
      const int64_t start = monotonic_ms();
      PeerState seen = peer_state(conn.s);
      while (seen != wanted && monotonic_ms() - start < 2000) {
        sleep_ms(5);
        seen = peer_state(conn.s);
      }
      return seen;
    };
    EXPECT_EQ(settles_at(c.first), c.first);
    if (c.send_then) {
      const std::string hello = "hello";
      EXPECT_EQ(send_bytes(conn.s, reinterpret_cast<const uint8_t*>(hello.data()), hello.size()),
                5);
      EXPECT_EQ(settles_at(c.after_send), c.after_send);
      // A client that only stopped sending still reads.
      if (c.after_send != PeerState::gone) {
        EXPECT_EQ(client.read(5), hello);
      }
    }
    if (!c.errors.empty()) {
      const int error = last_socket_error();
      EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << error;
    }
  }
}

// A connection closed with bytes still queued for a client that does not
// read: an orderly close lets them go on being delivered after it, a reset
// throws them away at once.
TEST(Socket, ResetThrowsAwayWhatIsStillQueued) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    Owned listener{tcp_socket()};
    const uint16_t port = free_port();
    ASSERT_TRUE(listen_on_loopback(listener.s, port));
    Client client(port);
    ASSERT_TRUE(client.connected());
    SocketHandle conn = accept_connection(listener.s);
    ASSERT_NE(conn, kInvalidSocket);
    ASSERT_TRUE(set_send_timeout(conn, 200));
    // Fills both buffers until a send moves nothing.
    const uint8_t block[65536] = {};
    size_t queued = 0;
    for (int64_t n = 0; n >= 0;) {
      n = send_bytes(conn, block, sizeof block);
      if (n > 0) queued += static_cast<size_t>(n);
    }
    if (reset) {
      reset_socket(conn);
    } else {
      close_socket(conn);
    }
    size_t read = 0;
    EXPECT_EQ(client.read_to_end(read), reset ? ECONNRESET : 0);
    if (reset) {
      EXPECT_LT(read, queued);
    } else {
      EXPECT_EQ(read, queued);
    }
  }
}

// Waits for `entry` alone, at most kDeadline_ms.
bool wait_one(Readiness& entry) {
  return wait_ready(std::span<Readiness>(&entry, 1), kDeadline_ms) == 1;
}

TEST(Readiness, NonBlockingAcceptAndReceiveWaitForNothing) {
  Owned listener{tcp_socket()};
  const uint16_t port = free_port();
  ASSERT_TRUE(listen_on_loopback(listener.s, port));
  ASSERT_TRUE(set_nonblocking(listener.s));

  // Nothing to accept: the call comes back at once, and a look sees nothing.
  EXPECT_EQ(accept_connection(listener.s), kInvalidSocket);
  EXPECT_TRUE(would_block(last_socket_error()));
  Readiness pending{listener.s, true, false};
  EXPECT_EQ(wait_ready(std::span<Readiness>(&pending, 1), 0), 0);
  EXPECT_FALSE(pending.readable);

  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(wait_one(pending));
  EXPECT_TRUE(pending.readable);
  Owned conn{accept_connection(listener.s)};
  ASSERT_NE(conn.s, kInvalidSocket);
  ASSERT_TRUE(set_nonblocking(conn.s));

  uint8_t buffer[64];
  EXPECT_EQ(receive_now(conn.s, buffer, sizeof buffer), kNothingYet);
  ASSERT_TRUE(client.send("GET / HTTP/1.0\r\n"));
  Readiness request{conn.s, true, false};
  ASSERT_TRUE(wait_one(request));
  EXPECT_TRUE(request.readable);
  EXPECT_FALSE(request.writable);  // not asked for
  std::string got;
  while (got.size() < 16) {
    const int64_t n = receive_now(conn.s, buffer, sizeof buffer);
    if (n == kNothingYet) {
      ASSERT_TRUE(wait_one(request));
      continue;
    }
    ASSERT_GT(n, 0);
    got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "GET / HTTP/1.0\r\n");

  // The peer's end of stream is readable and reads as 0 bytes.
  client.shutdown_send();
  ASSERT_TRUE(wait_one(request));
  EXPECT_TRUE(request.readable);
  EXPECT_EQ(receive_now(conn.s, buffer, sizeof buffer), 0);
}

TEST(Readiness, SendNowStopsAtAFullSocketAndGoesOnOnceThereIsRoom) {
  Connected pair;
  ASSERT_TRUE(pair.ok());
  Client& client = pair.client;
  Owned& conn = pair.conn;
  ASSERT_TRUE(set_nonblocking(conn.s));

  // The peer reads nothing: the socket fills and then takes nothing, at once.
  static const uint8_t block[65536] = {};
  size_t queued = 0;
  for (int64_t n = 1; n > 0;) {
    n = send_now(conn.s, block, sizeof block);
    ASSERT_GE(n, 0);
    queued += static_cast<size_t>(n);
  }
  EXPECT_GT(queued, 0U);
  Readiness room{conn.s, false, true};
  EXPECT_EQ(wait_ready(std::span<Readiness>(&room, 1), 0), 0);

  // Once the peer has read it all there is room again.
  EXPECT_EQ(client.read(queued).size(), queued);
  ASSERT_TRUE(wait_one(room));
  EXPECT_TRUE(room.writable);
  EXPECT_FALSE(room.broken);
  EXPECT_GT(send_now(conn.s, block, 1), 0);
}

TEST(Readiness, AResetPeerIsSeenAndItsSendsFailWithoutSigpipe) {
  const DefaultSigpipe sigpipe;
  ASSERT_TRUE(sigpipe.set());

  Connected pair;
  ASSERT_TRUE(pair.ok());
  Client& client = pair.client;
  Owned& conn = pair.conn;
  ASSERT_TRUE(set_nonblocking(conn.s));
  client.reset();

  // An entry without a socket is never ready; the reset one is.
  Readiness entries[2] = {{kInvalidSocket, true, true}, {conn.s, true, false}};
  ASSERT_EQ(wait_ready(entries, kDeadline_ms), 1);
  EXPECT_FALSE(entries[0].readable || entries[0].writable || entries[0].broken);
  EXPECT_TRUE(entries[1].readable || entries[1].broken);

  uint8_t byte = 0;
  EXPECT_EQ(receive_now(conn.s, &byte, 1), -1);
  EXPECT_EQ(last_socket_error(), ECONNRESET);
  int64_t sent = 0;
  for (int i = 0; i < 100 && sent >= 0; ++i) sent = send_now(conn.s, &byte, 1);
  EXPECT_EQ(sent, -1);
  EXPECT_TRUE(last_socket_error() == EPIPE || last_socket_error() == ECONNRESET)
      << last_socket_error();
}

TEST(Readiness, RefusesMoreEntriesThanItTakes) {
  std::vector<Readiness> many(kMaxReadiness + 1);
  EXPECT_EQ(wait_ready(many, 0), -1);
  EXPECT_EQ(last_socket_error(), EINVAL);
  std::vector<Readiness> none;
  EXPECT_EQ(wait_ready(none, 0), 0);
}

// Datagrams handed over together come out one by one, each with its own
// bytes and length, however the system sends them.
TEST(Socket, DatagramsSentTogetherArriveOneByOne) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(receiver, 0);
  int room = 4 << 20;
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const SocketHandle sender = udp_socket();
  ASSERT_NE(sender, kInvalidSocket);

  struct Case {
    size_t each, total;
  };
  // One; several full; full ones and a short last; as many as allowed.
  const Case cases[] = {{1328, 1328},
                        {1328, size_t{3} * 1328},
                        {1316, 4 * 1316 + 200},
                        {1328, kMaxDatagramsPerSend * 1328},
                        {1328, 700}};
  uint8_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.each << " x " << c.total);
    std::vector<uint8_t> data(c.total);
    for (uint8_t& b : data) b = next++;
    const size_t count = (c.total + c.each - 1) / c.each;
    ASSERT_EQ(send_datagrams(sender, addr.sin_addr.s_addr, ntohs(addr.sin_port), data, c.each),
              count);
    for (size_t i = 0; i < count; ++i) {
      pollfd p{receiver, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, static_cast<int>(kDeadline_ms)), 1);
      std::vector<uint8_t> got(65536);
      const ssize_t n = ::recv(receiver, got.data(), got.size(), 0);
      const size_t at = i * c.each;
      const size_t want = std::min(c.each, c.total - at);
      ASSERT_EQ(n, static_cast<ssize_t>(want));
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + at));
    }
  }
  // More than one call may carry is refused whole, with its reason.
  std::vector<uint8_t> too_many((kMaxDatagramsPerSend + 1) * 1328);
  EXPECT_EQ(send_datagrams(sender, addr.sin_addr.s_addr, ntohs(addr.sin_port), too_many, 1328), 0u);
  EXPECT_EQ(last_socket_error(), EMSGSIZE);
  close_socket(sender);
  ::close(receiver);
}

}  // namespace
}  // namespace tesmira::platform
