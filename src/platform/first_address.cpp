#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/socket.h"

namespace tesmira::platform {

std::optional<uint32_t> first_non_loopback_ipv4(const std::vector<InterfaceAddress>& list) {
  for (const InterfaceAddress& entry : list) {
    // In network byte order the first byte in memory is the dotted form's first number.
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &entry.address, bytes.size());
    if (!entry.up || entry.loopback || bytes[0] == 127 || entry.address == 0) continue;
    return entry.address;
  }
  return std::nullopt;
}

}  // namespace tesmira::platform
