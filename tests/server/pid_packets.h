// Test packets that carry given PIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "intake/ts_packet.h"

namespace tesmira::test {

// Gives the packets of `packets` the PIDs of `pids`, one each, in order.
inline std::vector<uint8_t> with_pids(std::vector<uint8_t> packets, const std::vector<int>& pids) {
  for (size_t i = 0; i < pids.size() && (i + 1) * kPacketBytes <= packets.size(); ++i) {
    packets[i * kPacketBytes + 1] = static_cast<uint8_t>(pids[i] >> 8);
    packets[i * kPacketBytes + 2] = static_cast<uint8_t>(pids[i] & 0xFF);
  }
  return packets;
}

}  // namespace tesmira::test
