// IPv4 TCP sockets for the streaming server.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The first IPv4 address of the local host, network byte order. False when
// the host-name lookup fails.
bool local_host_first_ipv4(uint32_t& address);

// The address in dotted form, for log lines.
void format_ipv4(uint32_t address, char (&text)[16]);

bool bind_ipv4(SocketHandle s, uint32_t address, uint16_t port);
bool listen_socket(SocketHandle s, int backlog);

// The accepted connection, or kInvalidSocket; the error is in last_socket_error().
SocketHandle accept_connection(SocketHandle listener);

// True for accept errors that concern one connection or a passing shortage,
// after which listening can go on.
bool accept_error_is_transient(int error);

// Sends without ever raising SIGPIPE. The number of bytes sent, or -1 with
// the error in last_socket_error().
int64_t send_bytes(SocketHandle s, const uint8_t* data, size_t length);

// From now on a send on `s` that moves no byte for `timeout_ms` fails
// (send_bytes returns -1) with the system's timeout code in
// last_socket_error(). A send that moves some bytes returns their number.
// False when the system refuses the setting.
bool set_send_timeout(SocketHandle s, int64_t timeout_ms);

// What the peer of a connection has done, seen without waiting and without
// reading any of its bytes.
enum class PeerState {
  open,      // nothing seen
  finished,  // the peer sends no more but may still be reading (not every system tells)
  gone,      // reset, or closed by the peer (its end of stream): the connection is over
};
// For `gone`, last_socket_error() then gives the code a send would fail with:
// the connection's pending error after a reset, EPIPE after an orderly close.
PeerState peer_state(SocketHandle s);

void close_socket(SocketHandle s);

// The error code of the last failed socket call on this thread.
int last_socket_error();

}  // namespace tesmira::platform
