#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace tesmira::platform {

namespace {
thread_local int t_last_error = 0;

int fd_of(SocketHandle s) { return static_cast<int>(s); }

void remember_errno() { t_last_error = errno; }
}  // namespace

bool socket_library_start() { return true; }

void socket_library_stop() {}

SocketHandle tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    remember_errno();
    return kInvalidSocket;
  }
  // A restarted program binds at once instead of waiting out old connections.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return fd;
}

uint32_t parse_ipv4(const char* dotted) {
  in_addr addr{};
  if (dotted == nullptr || inet_pton(AF_INET, dotted, &addr) != 1) return 0xFFFFFFFFU;
  return addr.s_addr;
}

namespace {

// The IPv4 interface addresses in the order the system lists them.
std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress entry;
    entry.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    entry.up = (i->ifa_flags & IFF_UP) != 0;
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    list.push_back(entry);
  }
  freeifaddrs(all);
  return list;
}

}  // namespace

bool local_host_first_ipv4(uint32_t& address) {
  if (std::optional<uint32_t> found = first_non_loopback_ipv4(interface_addresses())) {
    address = *found;
    return true;
  }
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    remember_errno();
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    t_last_error = rc == EAI_SYSTEM ? errno : ENOENT;
    return false;
  }
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

void format_ipv4(uint32_t address, char (&text)[16]) {
  in_addr addr{};
  addr.s_addr = address;
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) text[0] = '\0';
}

bool bind_ipv4(SocketHandle s, uint32_t address, uint16_t port) {
  if (s == kInvalidSocket) {
    t_last_error = EBADF;
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(port);
  if (::bind(fd_of(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    remember_errno();
    return false;
  }
  return true;
}

bool listen_socket(SocketHandle s, int backlog) {
  if (::listen(fd_of(s), backlog) != 0) {
    remember_errno();
    return false;
  }
  return true;
}

SocketHandle accept_connection(SocketHandle listener) {
  for (;;) {
    int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    remember_errno();
    return kInvalidSocket;
  }
}

namespace {

// One end of a connection or a bound socket, by getpeername or getsockname
// (`name`): false, with the error remembered, when the system cannot tell
// or the end is not IPv4.
template <typename Name>
bool ipv4_end(SocketHandle s, Name name, sockaddr_in& addr) {
  socklen_t length = sizeof addr;
  if (name(fd_of(s), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    remember_errno();
    return false;
  }
  if (addr.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    remember_errno();
    return false;
  }
  return true;
}

}  // namespace

bool peer_ipv4(SocketHandle s, uint32_t& address, uint16_t& port) {
  sockaddr_in addr{};
  if (!ipv4_end(s, ::getpeername, addr)) return false;
  address = addr.sin_addr.s_addr;
  port = ntohs(addr.sin_port);
  return true;
}

bool local_ipv4(SocketHandle s, uint32_t& address, uint16_t& port) {
  sockaddr_in addr{};
  if (!ipv4_end(s, ::getsockname, addr)) return false;
  address = addr.sin_addr.s_addr;
  port = ntohs(addr.sin_port);
  return true;
}

bool local_port(SocketHandle s, uint16_t& port) {
  sockaddr_in addr{};
  if (!ipv4_end(s, ::getsockname, addr)) return false;
  port = ntohs(addr.sin_port);
  return true;
}

bool send_error_is_peer_gone(int error) {
  switch (error) {
    case EPIPE:       // the peer has closed
    case ECONNRESET:  // the peer has reset the connection
      return true;
    default:
      return false;
  }
}

bool accept_error_is_transient(int error) {
  switch (error) {
    case ECONNABORTED:
    case EINTR:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

namespace {
// The send deadline of `fd` in milliseconds, kept with the socket as its
// SO_SNDTIMEO; -1 (wait without limit) when none is set.
int send_deadline_of(int fd) {
  timeval limit{};
  socklen_t size = sizeof limit;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) != 0) return -1;
  const int64_t ms = int64_t{limit.tv_sec} * 1000 + limit.tv_usec / 1000;
  if (ms <= 0) return -1;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
}  // namespace

// Sends what the socket takes at once; when it takes nothing, waits for room
// as long as the send deadline allows. So the deadline counts from the last
// byte that moved, however large the send.
int64_t send_bytes(SocketHandle s, const uint8_t* data, size_t length) {
  const int fd = fd_of(s);
  for (;;) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, send_deadline_of(fd));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) break;
  }
  remember_errno();
  return -1;
}

bool set_send_timeout(SocketHandle s, int64_t timeout_ms) {
  if (timeout_ms < 1) timeout_ms = 1;  // 0 would mean no deadline at all
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
  if (setsockopt(fd_of(s), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    remember_errno();
    return false;
  }
  return true;
}

PeerState peer_state(SocketHandle s) {
  pollfd p{fd_of(s), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return PeerState::open;
  if ((p.revents & POLLNVAL) != 0) {
    t_last_error = EBADF;
    return PeerState::gone;
  }
  if ((p.revents & POLLERR) != 0) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &error, &size);
    t_last_error = error != 0 ? error : ECONNRESET;
    return PeerState::gone;
  }
  // Closed both ways (after a reset without a pending error, or once this
  // side has shut down too): nothing can be sent any more.
  if ((p.revents & POLLHUP) != 0) {
    t_last_error = EPIPE;
    return PeerState::gone;
  }
  // The peer's end of stream. It may have shut down only its sending side and
  // still read; if it has closed altogether, the next send provokes the reset
  // that a later look sees.
  if ((p.revents & POLLRDHUP) != 0) {
    t_last_error = EPIPE;
    return PeerState::finished;
  }
  return PeerState::open;
}

void close_socket(SocketHandle s) {
  if (s != kInvalidSocket) ::close(fd_of(s));
}

void reset_socket(SocketHandle s) {
  if (s == kInvalidSocket) return;
  // A linger of zero seconds: the close sends a reset and drops the queue.
  linger abort{1, 0};
  setsockopt(fd_of(s), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_of(s));
}

int last_socket_error() { return t_last_error; }

std::string socket_error_text(int error) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

const char* bind_access_hint() { return "ports below 1024 need root or CAP_NET_BIND_SERVICE"; }

BindFailure classify_bind_error(int error) {
  switch (error) {
    case EACCES:
      return BindFailure::access;
    case EADDRINUSE:
      return BindFailure::in_use;
    case EADDRNOTAVAIL:
      return BindFailure::not_local;
    default:
      return BindFailure::other;
  }
}

bool set_nonblocking(SocketHandle s) {
  const int flags = ::fcntl(fd_of(s), F_GETFL);
  if (flags < 0 || ::fcntl(fd_of(s), F_SETFL, flags | O_NONBLOCK) != 0) {
    remember_errno();
    return false;
  }
  return true;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int64_t send_now(SocketHandle s, const uint8_t* data, size_t length) {
  for (;;) {
    const ssize_t n = ::send(fd_of(s), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (would_block(errno)) return 0;
    remember_errno();
    return -1;
  }
}

int64_t receive_now(SocketHandle s, uint8_t* data, size_t length) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(s), data, length, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (would_block(errno)) return kNothingYet;
    remember_errno();
    return -1;
  }
}

bool shutdown_send(SocketHandle s) {
  if (::shutdown(fd_of(s), SHUT_WR) != 0) {
    remember_errno();
    return false;
  }
  return true;
}

int wait_ready(std::span<Readiness> sockets, int64_t timeout_ms) {
  if (sockets.size() > kMaxReadiness) {
    t_last_error = EINVAL;
    return -1;
  }
  // Kept between calls: the sending thread waits many times a second.
  thread_local std::vector<pollfd> polled;
  polled.resize(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    Readiness& r = sockets[i];
    r.readable = r.writable = r.broken = false;
    short events = 0;
    if (r.want_read) events |= POLLIN;
    if (r.want_write) events |= POLLOUT;
    // A negative descriptor is one that poll passes over.
    polled[i] = pollfd{r.socket == kInvalidSocket ? -1 : fd_of(r.socket), events, 0};
  }
  const int wait = timeout_ms <= 0        ? 0
                   : timeout_ms > INT_MAX ? INT_MAX
                                          : static_cast<int>(timeout_ms);
  const int rc = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), wait);
  if (rc < 0) {
    if (errno == EINTR) return 0;  // a signal cut the wait short: nothing seen
    remember_errno();
    return -1;
  }
  int ready = 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    const short seen = polled[i].revents;
    Readiness& r = sockets[i];
    r.readable = (seen & POLLIN) != 0;
    r.writable = (seen & POLLOUT) != 0;
    r.broken = (seen & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (r.readable || r.writable || r.broken) ++ready;
  }
  return ready;
}

SocketHandle udp_socket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd < 0) {
    remember_errno();
    return kInvalidSocket;
  }
  return fd;
}

namespace {
template <typename T>
bool set_ip_option(SocketHandle s, int option, const T& value) {
  if (::setsockopt(fd_of(s), IPPROTO_IP, option, &value, sizeof value) != 0) {
    remember_errno();
    return false;
  }
  return true;
}
}  // namespace

bool set_multicast_ttl(SocketHandle s, int ttl) {
  const auto hops = static_cast<unsigned char>(ttl);
  return set_ip_option(s, IP_MULTICAST_TTL, hops);
}

bool set_unicast_ttl(SocketHandle s, int ttl) { return set_ip_option(s, IP_TTL, ttl); }

bool set_multicast_interface(SocketHandle s, uint32_t address) {
  in_addr from{};
  from.s_addr = address;
  return set_ip_option(s, IP_MULTICAST_IF, from);
}

bool set_type_of_service(SocketHandle s, int tos) { return set_ip_option(s, IP_TOS, tos); }

bool send_datagram(SocketHandle s, uint32_t address, uint16_t port, const uint8_t* data,
                   size_t length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  for (;;) {
    const ssize_t n = ::sendto(fd_of(s), data, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    remember_errno();
    return false;
  }
}

namespace {

// Whether the kernel segments a send into datagrams (UDP_SEGMENT); cleared
// for the whole process at the first refusal, after which the batches go
// as sendmmsg.
std::atomic<bool> g_segmenting{true};

// One sendmsg that the kernel cuts into datagrams of `each` bytes. The
// bytes sent, or -1 with errno.
ssize_t send_segmented(int fd, const sockaddr_in& to, std::span<const uint8_t> data, size_t each) {
  iovec io{const_cast<uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&to);
  message.msg_namelen = sizeof to;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const auto size = static_cast<uint16_t>(each);
  std::memcpy(CMSG_DATA(header), &size, sizeof size);
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Errors that say the kernel (or the route's device) cannot segment, not
// that the datagrams cannot go: EMSGSIZE where one datagram is more than
// the route's MTU (sent alone, it is fragmented), EIO where the device
// cannot checksum segments.
bool segmenting_refused(int error) {
  return error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP || error == EIO ||
         error == EMSGSIZE;
}

}  // namespace

size_t send_datagrams(SocketHandle s, uint32_t address, uint16_t port,
                      std::span<const uint8_t> data, size_t each) {
  if (data.empty() || each == 0) return 0;
  const size_t count = (data.size() + each - 1) / each;
  if (count > kMaxDatagramsPerSend) {
    t_last_error = EMSGSIZE;
    return 0;
  }
  if (count == 1) return send_datagram(s, address, port, data.data(), data.size()) ? 1 : 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  if (g_segmenting.load(std::memory_order_relaxed)) {
    if (send_segmented(fd_of(s), to, data, each) >= 0) return count;
    if (!segmenting_refused(errno)) {
      // All or none: the error holds for each of them.
      remember_errno();
      return 0;
    }
    g_segmenting.store(false, std::memory_order_relaxed);
  }
  std::array<iovec, kMaxDatagramsPerSend> io{};
  std::array<mmsghdr, kMaxDatagramsPerSend> messages{};
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * each;
    io[i] = {const_cast<uint8_t*>(data.data() + at), std::min(each, data.size() - at)};
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof to;
    messages[i].msg_hdr.msg_iov = &io[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  size_t sent = 0;
  while (sent < count) {
    // A short count means the next one was refused: the next call says why.
    const int n = ::sendmmsg(fd_of(s), messages.data() + sent, static_cast<unsigned>(count - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    remember_errno();
    break;
  }
  return sent;
}

}  // namespace tesmira::platform
