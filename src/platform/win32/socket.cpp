#include "platform/socket.h"

#include <winsock2.h>
// After winsock2.h: the multicast and TOS options of Windows Sockets 2.
#include <ws2tcpip.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/error_text.h"

namespace tesmira::platform {

namespace {
thread_local int t_last_error = 0;

SOCKET sock_of(SocketHandle s) { return static_cast<SOCKET>(s); }

void remember_error() { t_last_error = WSAGetLastError(); }

// The version of Windows Sockets asked for: 1.1.
constexpr WORD kWinsockVersion = MAKEWORD(1, 1);
}  // namespace

bool socket_library_start() {
  WSADATA data{};
  const int rc = WSAStartup(kWinsockVersion, &data);
  if (rc != 0) {
    t_last_error = rc;
    return false;
  }
  return true;
}

void socket_library_stop() { WSACleanup(); }

SocketHandle tcp_socket() {
  // No SO_REUSEADDR: on Windows it would let another program take the port.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    remember_error();
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(s);
}

uint32_t parse_ipv4(const char* dotted) {
  if (dotted == nullptr) return INADDR_NONE;
  return inet_addr(dotted);
}

// Windows keeps to the host-name lookup, which lists the host's own addresses.
bool local_host_first_ipv4(uint32_t& address) {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    remember_error();
    return false;
  }
  const hostent* host = gethostbyname(name);
  if (host == nullptr) {
    remember_error();
    return false;
  }
  if (host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list[0] == nullptr) {
    t_last_error = WSANO_DATA;
    return false;
  }
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  return true;
}

void format_ipv4(uint32_t address, char (&text)[16]) {
  in_addr addr{};
  addr.s_addr = address;
  const char* dotted = inet_ntoa(addr);
  const size_t length = dotted == nullptr ? sizeof text : std::strlen(dotted);
  if (length >= sizeof text) {
    text[0] = '\0';
    return;
  }
  std::memcpy(text, dotted, length + 1);
}

bool bind_ipv4(SocketHandle s, uint32_t address, uint16_t port) {
  if (s == kInvalidSocket) {
    t_last_error = WSAENOTSOCK;
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(port);
  if (::bind(sock_of(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    remember_error();
    return false;
  }
  return true;
}

bool listen_socket(SocketHandle s, int backlog) {
  if (::listen(sock_of(s), backlog) != 0) {
    remember_error();
    return false;
  }
  return true;
}

SocketHandle accept_connection(SocketHandle listener) {
  SOCKET s = ::accept(sock_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    remember_error();
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(s);
}

namespace {

// One end of a connection or a bound socket, by getpeername or getsockname
// (`name`): false, with the error remembered, when the system cannot tell
// or the end is not IPv4.
template <typename Name>
bool ipv4_end(SocketHandle s, Name name, sockaddr_in& addr) {
  int length = sizeof addr;
  if (name(sock_of(s), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    remember_error();
    return false;
  }
  if (addr.sin_family != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    remember_error();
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
    case WSAECONNRESET:    // the peer has reset the connection
    case WSAECONNABORTED:  // the peer went away and the system gave the connection up
    case WSAEDISCON:       // the peer has closed
      return true;
    default:
      return false;
  }
}

bool accept_error_is_transient(int error) {
  switch (error) {
    case WSAECONNRESET:  // the client gave up before the connection was taken
    case WSAECONNABORTED:
    case WSAEINTR:
    case WSAEINPROGRESS:
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// A blocking send on Windows returns only once all its bytes are taken, and
// its send deadline (SO_SNDTIMEO) counts for the whole call. Sending at most
// this much at a time makes the deadline count from about the last bytes that
// moved, however large the caller's buffer.
constexpr size_t kSendChunkBytes = size_t{64} * 1024;

int64_t send_bytes(SocketHandle s, const uint8_t* data, size_t length) {
  const int chunk = static_cast<int>(length < kSendChunkBytes ? length : kSendChunkBytes);
  const int n = ::send(sock_of(s), reinterpret_cast<const char*>(data), chunk, 0);
  if (n == SOCKET_ERROR) {
    remember_error();
    return -1;
  }
  return n;
}

bool set_send_timeout(SocketHandle s, int64_t timeout_ms) {
  // SO_SNDTIMEO takes a DWORD of milliseconds; 0 would mean no limit at all.
  DWORD ms = 1;
  if (timeout_ms > 1)
    ms = timeout_ms > INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(timeout_ms);
  if (::setsockopt(sock_of(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0) {
    remember_error();
    return false;
  }
  return true;
}

PeerState peer_state(SocketHandle s) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock_of(s), &readable);
  timeval now{0, 0};
  if (::select(0, &readable, nullptr, nullptr, &now) <= 0) return PeerState::open;
  // Readable: bytes (the peer is there), its end of stream or an error.
  // Peeking consumes nothing.
  char byte = 0;
  const int n = ::recv(sock_of(s), &byte, 1, MSG_PEEK);
  if (n > 0) return PeerState::open;
  if (n == 0) {
    // The peer's end of stream: it may still read. Winsock's code for a
    // graceful shutdown that the remote party began is what a send meets
    // once it has closed altogether.
    t_last_error = WSAEDISCON;
    return PeerState::finished;
  }
  remember_error();
  return PeerState::gone;
}

void close_socket(SocketHandle s) {
  if (s != kInvalidSocket) ::closesocket(sock_of(s));
}

void reset_socket(SocketHandle s) {
  if (s == kInvalidSocket) return;
  // A linger of zero seconds: the close is abortive, the queue dropped.
  linger abort{};
  abort.l_onoff = 1;
  abort.l_linger = 0;
  ::setsockopt(sock_of(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
               sizeof abort);
  ::closesocket(sock_of(s));
}

int last_socket_error() { return t_last_error; }

std::string socket_error_text(int error) {
  return system_error_text(static_cast<unsigned long>(error), "Winsock");
}

const char* bind_access_hint() {
  return "the port is reserved, or another program holds it for itself";
}

BindFailure classify_bind_error(int error) {
  switch (error) {
    case WSAEACCES:
      return BindFailure::access;
    case WSAEADDRINUSE:
      return BindFailure::in_use;
    case WSAEADDRNOTAVAIL:
      return BindFailure::not_local;
    default:
      return BindFailure::other;
  }
}

bool set_nonblocking(SocketHandle s) {
  u_long on = 1;
  if (::ioctlsocket(sock_of(s), FIONBIO, &on) != 0) {
    remember_error();
    return false;
  }
  return true;
}

bool would_block(int error) { return error == WSAEWOULDBLOCK; }

// Winsock never raises a signal for a broken connection.
int64_t send_now(SocketHandle s, const uint8_t* data, size_t length) {
  const int chunk = static_cast<int>(length < kSendChunkBytes ? length : kSendChunkBytes);
  const int n = ::send(sock_of(s), reinterpret_cast<const char*>(data), chunk, 0);
  if (n != SOCKET_ERROR) return n;
  if (would_block(WSAGetLastError())) return 0;
  remember_error();
  return -1;
}

int64_t receive_now(SocketHandle s, uint8_t* data, size_t length) {
  const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
  const int n = ::recv(sock_of(s), reinterpret_cast<char*>(data), chunk, 0);
  if (n != SOCKET_ERROR) return n;
  if (would_block(WSAGetLastError())) return kNothingYet;
  remember_error();
  return -1;
}

bool shutdown_send(SocketHandle s) {
  if (::shutdown(sock_of(s), SD_SEND) != 0) {
    remember_error();
    return false;
  }
  return true;
}

int wait_ready(std::span<Readiness> sockets, int64_t timeout_ms) {
  if (sockets.size() > kMaxReadiness) {
    t_last_error = WSAEINVAL;
    return -1;
  }
  // Kept between calls: the sending thread waits many times a second. Only
  // the valid entries are polled, as WSAPoll reports the others as faults.
  thread_local std::vector<WSAPOLLFD> polled;
  thread_local std::vector<size_t> entry_of;
  polled.clear();
  entry_of.clear();
  for (size_t i = 0; i < sockets.size(); ++i) {
    Readiness& r = sockets[i];
    r.readable = r.writable = r.broken = false;
    if (r.socket == kInvalidSocket) continue;
    SHORT events = 0;
    if (r.want_read) events |= POLLRDNORM;
    if (r.want_write) events |= POLLWRNORM;
    polled.push_back(WSAPOLLFD{sock_of(r.socket), events, 0});
    entry_of.push_back(i);
  }
  const INT wait = timeout_ms <= 0        ? 0
                   : timeout_ms > INT_MAX ? INT_MAX
                                          : static_cast<INT>(timeout_ms);
  // WSAPoll fails for an empty set; the time is waited out instead.
  if (polled.empty()) {
    Sleep(static_cast<DWORD>(wait));
    return 0;
  }
  const int rc = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait);
  if (rc == SOCKET_ERROR) {
    remember_error();
    return -1;
  }
  int ready = 0;
  for (size_t k = 0; k < polled.size(); ++k) {
    const SHORT seen = polled[k].revents;
    Readiness& r = sockets[entry_of[k]];
    r.readable = (seen & POLLRDNORM) != 0;
    r.writable = (seen & POLLWRNORM) != 0;
    r.broken = (seen & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (r.readable || r.writable || r.broken) ++ready;
  }
  return ready;
}

SocketHandle udp_socket() {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    remember_error();
    return kInvalidSocket;
  }
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) {
    remember_error();
    ::closesocket(s);
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(s);
}

namespace {
template <typename T>
bool set_ip_option(SocketHandle s, int option, const T& value) {
  if (::setsockopt(sock_of(s), IPPROTO_IP, option, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0) {
    remember_error();
    return false;
  }
  return true;
}
}  // namespace

// Windows Sockets takes these options as a DWORD each.
bool set_multicast_ttl(SocketHandle s, int ttl) {
  return set_ip_option(s, IP_MULTICAST_TTL, static_cast<DWORD>(ttl));
}

bool set_unicast_ttl(SocketHandle s, int ttl) {
  return set_ip_option(s, IP_TTL, static_cast<DWORD>(ttl));
}

bool set_multicast_interface(SocketHandle s, uint32_t address) {
  in_addr from{};
  from.s_addr = address;
  return set_ip_option(s, IP_MULTICAST_IF, from);
}

bool set_type_of_service(SocketHandle s, int tos) {
  return set_ip_option(s, IP_TOS, static_cast<DWORD>(tos));
}

bool send_datagram(SocketHandle s, uint32_t address, uint16_t port, const uint8_t* data,
                   size_t length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  const int n = ::sendto(sock_of(s), reinterpret_cast<const char*>(data), static_cast<int>(length),
                         0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n != SOCKET_ERROR) return true;
  remember_error();
  return false;
}

size_t send_datagrams(SocketHandle s, uint32_t address, uint16_t port,
                      std::span<const uint8_t> data, size_t each) {
  if (data.empty() || each == 0) return 0;
  const size_t count = (data.size() + each - 1) / each;
  if (count > kMaxDatagramsPerSend) {
    t_last_error = WSAEMSGSIZE;
    return 0;
  }
  // Winsock has no batch of datagrams: one after the other, stopping at the
  // first refused.
  size_t sent = 0;
  for (size_t at = 0; at < data.size(); at += each) {
    const size_t length = each < data.size() - at ? each : data.size() - at;
    if (!send_datagram(s, address, port, data.data() + at, length)) break;
    ++sent;
  }
  return sent;
}

}  // namespace tesmira::platform
