// The settings of the viewers' HTTP port, and the addresses it lets in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tesmira {

// An IPv4 address and how many of its leading bits count, host byte order.
struct Ipv4Prefix {
  uint32_t address = 0;  // with the bits past the prefix cleared
  int32_t bits = 32;
};

// Who may connect to the HTTP port.
struct AllowList {
  bool everyone = true;  // no http_allow given
  std::vector<Ipv4Prefix> prefixes;
};

// Bounds of the settings, and their defaults.
inline constexpr int32_t kMinHttpClients = 1;
inline constexpr int32_t kMaxHttpClients = 1000;
inline constexpr int32_t kMinHttpLag_bytes = 65536;
inline constexpr int32_t kMaxHttpLag_bytes = 1073741824;

struct ViewerSettings {
  int32_t http_port = 0;           // its low 16 bits are the TCP port; 0: no viewers' port
  int32_t http_max_clients = 16;   // viewers served at once
  int32_t http_max_lag = 8388608;  // bytes a viewer may fall behind the live point
  AllowList http_allow;            // default empty: everyone
};

// Looks http_port up and, when its port is not 0, the other settings of the
// port, each echoed. A value outside its range is warned about and held at
// the bound; an http_allow item that is neither an address nor a prefix is
// warned about and left out, and a list of which nothing could be used lets
// nobody in (never everyone). The server's thread, at its start; no lock.
ViewerSettings read_viewer_settings(const SettingsStore& store);

// "192.168.1.20" or "192.168.1.0/24": four decimal numbers from 0 to 255
// without leading zeros, and a prefix length from 0 to 32. Pure.
std::optional<Ipv4Prefix> parse_ipv4_prefix(std::string_view text);

// Whether a peer of `address` (network byte order, as the socket layer
// gives it) may connect. Pure.
bool address_allowed(const AllowList& list, uint32_t address);

}  // namespace tesmira
