#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
  // With the default action a SIGPIPE would end this test program.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);

  Owned listener{tcp_socket()};
  const uint16_t port = free_port();
  ASSERT_TRUE(listen_on_loopback(listener.s, port));
  Client client(port);
  ASSERT_TRUE(client.connected());
  Owned conn{accept_connection(listener.s)};
  ASSERT_NE(conn.s, kInvalidSocket);
  client.reset();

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
  sigaction(SIGPIPE, &old, nullptr);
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

}  // namespace
}  // namespace tesmira::platform
