// The streaming server: one TCP client at a time behind an HTTP/1.0 header.
#pragma once

#include <string>

namespace tesmira {

// Who hears how the server's port stands (the service manager's readiness):
// `not_served` with each new reason the port is not served yet (a bind or a
// listen that failed, a server that did not start), and `listening` once,
// with the "Listening on" line, when the port first takes connections.
// Either may be null. Called on the net_in thread (not_served also on the
// main thread, by net_start); no lock held.
struct PortWatch {
  void (*not_served)(const std::string& why) = nullptr;
  void (*listening)(const std::string& line) = nullptr;
};

// Sets who hears the port's state; before net_start.
// Main thread; no lock.
void net_watch_port(const PortWatch& watch);

// Starts the socket library and the net_in thread. 0 when the thread runs.
// Main thread.
int net_start();

}  // namespace tesmira
