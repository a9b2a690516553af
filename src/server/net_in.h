// The net_in thread: binds, listens and serves one client at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket.h"
#include "server/net.h"
#include "server/net_settings.h"

namespace tesmira {

// The response sent to every client before the stream: line feeds only, no
// terminating zero. TESMIRA_VERSION is the project's version, which the build
// defines.
inline constexpr char kResponseHeader[] =
    "HTTP/1.0 200 OK\nServer: tesmira. v" TESMIRA_VERSION "\nContent-Type: binary\n\n";
inline constexpr size_t kResponseHeaderBytes = sizeof kResponseHeader - 1;

// The address to bind, network byte order, for a non-empty listen_ip; 0.0.0.0
// is every interface. False for a text that is not a dotted address.
bool parse_listen_ip(const std::string& listen_ip, uint32_t& address);

// A bound listening socket and the line that names what it serves.
struct Listener {
  platform::SocketHandle socket = platform::kInvalidSocket;
  std::string line;  // "Listening on 192.168.1.20:801"
};

// Creates and binds the listening socket of s.listen_port on s.listen_ip,
// retrying each second until it works, with a line for each reason. The
// server threads; no lock.
Listener bind_listener(const NetSettings& s, const PortWatch& watch);

// Re-initialises the tuner for a judge of the stream: nothing when the tuner
// is not there or another re-initialisation is under way; else the line of
// the driver's signal figures taken before the close. A judge's thread;
// takes the tuner's lock for as long as the re-initialisation lasts.
std::optional<std::string> program_reinit_tuner();

// After a re-initialisation: the line that says the followed service is
// still missing from the PAT, "" otherwise. A judge's thread; no lock.
std::string program_service_still_missing();

// The thread's procedure; tells `watch` how the port stands. Returns only
// when the server ends.
void net_in(const PortWatch& watch);

// log_send_info from now on, for the batches the server sends (a reload).
// Main thread; no lock.
void net_set_log_send_info(int32_t value);

}  // namespace tesmira
