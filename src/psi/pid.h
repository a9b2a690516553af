// The 13-bit PID, as packet headers and tables carry it.
#pragma once

#include <cstdint>

namespace tesmira {

// PIDs are 13 bits: 0 to 8191.
inline constexpr int32_t kPidCount = 8192;
inline constexpr int32_t kNullPid = 0x1FFF;  // stuffing

// A 13-bit PID field, in a packet's header or in a table: the low five bits
// of `field[0]`, then `field[1]`.
inline int32_t pid_field(const uint8_t* field) { return (field[0] & 0x1F) << 8 | field[1]; }

}  // namespace tesmira
