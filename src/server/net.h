// The streaming server: one TCP client at a time behind an HTTP/1.0 header.
#pragma once

namespace tesmira {

// Starts the socket library and the net_in thread. 0 when the thread runs.
int net_start();

}  // namespace tesmira
