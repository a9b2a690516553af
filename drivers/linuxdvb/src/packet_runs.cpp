#include "linuxdvb/src/packet_runs.h"

namespace kldvb {

namespace {

uint16_t ts_pid(const uint8_t* packet) {
  return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

}  // namespace

PacketRuns split_packet_runs(const uint8_t* data, size_t size, bool& synced,
                             const PacketRoute& route, const RunHandover& hand_over) {
  PacketRuns out;
  size_t& at = out.consumed;
  std::vector<DataCallback> run_targets;
  std::vector<DataCallback> targets;
  size_t run_start = 0;
  auto flush = [&] {
    if (at > run_start && !run_targets.empty())
      hand_over(data + run_start, at - run_start, run_targets);
    run_targets.clear();
    run_start = at;
  };
  while (size - at >= kTsPacket) {
    const bool confirmable = size - at >= 2 * kTsPacket;
    if (data[at] != kSyncByte || (!synced && confirmable && data[at + kTsPacket] != kSyncByte)) {
      flush();
      ++at;
      ++out.skipped;
      synced = false;
      run_start = at;
      continue;
    }
    if (!synced && !confirmable) break;  // wait for the next read to confirm it
    synced = true;
    targets.clear();
    route(ts_pid(data + at), targets);
    if (targets != run_targets) {
      flush();
      run_targets.swap(targets);
    }
    at += kTsPacket;
  }
  flush();
  return out;
}

}  // namespace kldvb
