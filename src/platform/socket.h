// IPv4 sockets: TCP for the streaming server, UDP for the network outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesmira::platform {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Starts and stops the socket library (nothing to do on POSIX).
bool socket_library_start();
void socket_library_stop();

// A new IPv4 stream socket with address reuse set, or kInvalidSocket.
SocketHandle tcp_socket();

// The dotted address as a 32-bit value in network byte order; a text that is
// not an address gives 0xFFFFFFFF (which no bind accepts).
uint32_t parse_ipv4(const char* dotted);

// The local host's first address, network byte order: on POSIX its first
// non-loopback IPv4 interface address (interfaces in order), falling back to
// the host-name lookup. False when neither gives one.
// Any thread; no lock.
bool local_host_first_ipv4(uint32_t& address);

// One IPv4 address of a network interface, as the system lists them.
struct InterfaceAddress {
  uint32_t address = 0;  // network byte order
  bool up = false;
  bool loopback = false;
};

// The first address in `list` of an interface that is up and not a loopback
// one (nor in 127.0.0.0/8); empty when there is none. Pure.
std::optional<uint32_t> first_non_loopback_ipv4(const std::vector<InterfaceAddress>& list);

// The address in dotted form, for log lines.
void format_ipv4(uint32_t address, char (&text)[16]);

bool bind_ipv4(SocketHandle s, uint32_t address, uint16_t port);
bool listen_socket(SocketHandle s, int backlog);

// The accepted connection, or kInvalidSocket; the error is in last_socket_error().
SocketHandle accept_connection(SocketHandle listener);

// The address and port of a connection's peer, network byte order for the
// address, host order for the port. False, with the error in
// last_socket_error(), when the system cannot tell.
// Any thread; no lock.
bool peer_ipv4(SocketHandle s, uint32_t& address, uint16_t& port);

// The local end of a connected socket: the address (network byte order)
// and port it came in on. False, with the error in last_socket_error(), when
// the system cannot tell. Any thread; no lock.
bool local_ipv4(SocketHandle s, uint32_t& address, uint16_t& port);

// The local port a bound socket has: the one the system chose for port 0.
// False, with the error in last_socket_error(), when the system cannot tell.
// Any thread; no lock.
bool local_port(SocketHandle s, uint16_t& port);

// True for accept errors that concern one connection or a passing shortage,
// after which listening can go on.
bool accept_error_is_transient(int error);

// Sends without ever raising SIGPIPE. The number of bytes sent, or -1 with
// the error in last_socket_error().
int64_t send_bytes(SocketHandle s, const uint8_t* data, size_t length);

// True for send errors that mean the peer has closed or reset the
// connection: the normal end of a viewing, not a fault. Pure.
bool send_error_is_peer_gone(int error);

// From now on a send on `s` that moves no byte for `timeout_ms` fails
// (send_bytes returns -1) with the system's timeout code in
// last_socket_error(). A send that moves some bytes returns their number.
// False when the system refuses the setting.
bool set_send_timeout(SocketHandle s, int64_t timeout_ms);

// What the peer of a connection has done, seen without waiting and without
// reading any of its bytes.
enum class PeerState {
  open,      // nothing seen
  finished,  // its end of stream: it sends no more, and may or may not still read
  gone,      // reset (or otherwise broken): no byte can reach the peer any more
};
// For `finished` and `gone`, last_socket_error() then gives the code a send
// would fail with: the connection's pending error after a reset; after an end
// of stream, the code of a peer that has closed altogether (EPIPE,
// WSAEDISCON). A peer that has only shut down its sending side may still read:
// an end of stream alone does not end a connection.
PeerState peer_state(SocketHandle s);

void close_socket(SocketHandle s);

// Closes with a reset instead of an orderly close: whatever is still queued
// for the peer is thrown away at once, instead of the system going on trying
// to deliver it after the close.
void reset_socket(SocketHandle s);

// The error code of the last failed socket call on this thread.
int last_socket_error();

// The system's text for a socket error code. Any thread; no lock.
std::string socket_error_text(int error);

// Why a bind failed, for the hint that goes with it.
enum class BindFailure {
  access,     // not allowed (a port below 1024 without the right)
  in_use,     // another socket has the address and port
  not_local,  // the address is not one of this host's
  other,
};
BindFailure classify_bind_error(int error);

// What a user can do about a bind refused for BindFailure::access on this
// system. Any thread; no lock.
const char* bind_access_hint();

// Non-blocking sockets and the system's readiness call, so that one thread
// can serve many connections.

// Puts `s` in non-blocking mode: accept, send and receive return at once.
// False, with the error in last_socket_error(), when the system refuses.
// Any thread; no lock.
bool set_nonblocking(SocketHandle s);

// True for the code of a call that would have had to wait (nothing to accept,
// no room to send, nothing to read). Any thread; no lock.
bool would_block(int error);

// Sends what the socket takes now, never waiting and never raising SIGPIPE.
// The number of bytes taken (0 when it takes none now), or -1 with the error
// in last_socket_error(). Any thread; no lock.
int64_t send_now(SocketHandle s, const uint8_t* data, size_t length);

// What receive_now gives when the peer has sent nothing yet.
inline constexpr int64_t kNothingYet = -2;

// Reads what has arrived, never waiting: the number of bytes read, 0 at the
// peer's end of stream, kNothingYet, or -1 with the error in
// last_socket_error(). Any thread; no lock.
int64_t receive_now(SocketHandle s, uint8_t* data, size_t length);

// Ends the sending side of a connection in order (the peer reads its end of
// stream) while its bytes can still be read. False, with the error in
// last_socket_error(), when the system refuses. Any thread; no lock.
bool shutdown_send(SocketHandle s);

// One socket for wait_ready: what to wait for, and what was seen.
struct Readiness {
  SocketHandle socket = kInvalidSocket;
  bool want_read = false;   // a byte, a connection to take, or the end of stream
  bool want_write = false;  // room to send
  bool readable = false;    // set by wait_ready
  bool writable = false;    // set by wait_ready
  bool broken = false;      // set by wait_ready: an error or a hang-up seen
};

// The most entries one wait_ready takes.
inline constexpr size_t kMaxReadiness = 4096;

// Waits at most `timeout_ms` (0: only looks) until one of `sockets` is ready
// for what it wants, or broken, and marks which. The number of entries that
// are, 0 when the time ran out, or -1 with the error in last_socket_error()
// (also for more than kMaxReadiness entries). An entry of kInvalidSocket is
// never ready. Any thread; no lock.
int wait_ready(std::span<Readiness> sockets, int64_t timeout_ms);

// UDP for the network outputs. Addresses in network byte order.

// A new IPv4 datagram socket, non-blocking, or kInvalidSocket with the
// error in last_socket_error(). Any thread; no lock.
SocketHandle udp_socket();

// How the datagrams of a UDP socket leave; each false, with the error in
// last_socket_error(), when the system refuses. Any thread; no lock.
// The hops a multicast datagram may take.
bool set_multicast_ttl(SocketHandle s, int ttl);
// The hops a unicast datagram may take.
bool set_unicast_ttl(SocketHandle s, int ttl);
// The local interface address multicast datagrams leave from.
bool set_multicast_interface(SocketHandle s, uint32_t address);
// The TOS byte of the IP header (DSCP and ECN bits).
bool set_type_of_service(SocketHandle s, int tos);

// Sends one datagram to `address`:`port` (port in host order), never
// waiting. True when the system took it; false with the error in
// last_socket_error() (also when it had no room for it now). Any thread; no
// lock.
bool send_datagram(SocketHandle s, uint32_t address, uint16_t port, const uint8_t* data,
                   size_t length);

// The most datagrams one send_datagrams takes: 48 full RTP datagrams make
// 63,744 bytes, under the 65,507 one UDP send may carry.
inline constexpr size_t kMaxDatagramsPerSend = 48;

// Sends the datagrams laid end to end in `data`, each `each` bytes but the
// last (which may be shorter), to `address`:`port` (port in host order),
// never waiting; at most kMaxDatagramsPerSend. Where the system can, they
// go in one call (segmented by the system, or a batch of messages); else
// one after the other. The number the system took, in order from the
// first; fewer than all with the error of the first refused in
// last_socket_error(). Any thread; no lock.
size_t send_datagrams(SocketHandle s, uint32_t address, uint16_t port,
                      std::span<const uint8_t> data, size_t each);

}  // namespace tesmira::platform
