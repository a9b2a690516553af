// The packet checker as it was when it still copied every gathered payload
// into a 4112-byte area per PID, kept word for word as the yardstick of the
// differential test.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "intake/counters.h"

namespace tesmira::reference {

inline constexpr int32_t kPacketBytes = 188;
inline constexpr int32_t kPidRecords = 8192;
inline constexpr int32_t kNullPid = 0x1FFF;
inline constexpr int32_t kAreaBytes = 4112;
inline constexpr int32_t kCounterAfresh = -1;

struct PidRecord {
  std::unique_ptr<uint8_t[]> area;  // kAreaBytes, from the PID's first payload packet on
  int32_t area_fill = 0;            // bytes held in area
  int32_t next_cc = 0;              // counter expected on the next payload packet, 0..15,
                                    // or kCounterAfresh
  int32_t in_section = 0;           // 1 while a payload unit is being gathered
};

struct PidAssembly {
  std::array<PidRecord, kPidRecords> records;
};

void ts_check_packet(PidAssembly& assembly, StreamCounters& counters, const uint8_t* packet);

}  // namespace tesmira::reference
