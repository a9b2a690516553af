// The transport packet's layout: its size and the fields of its header (the
// 13-bit PID is psi/pid.h's).
#pragma once

#include <cstdint>

#include "psi/pid.h"

namespace tesmira {

inline constexpr int32_t kPacketBytes = 188;
// The header in front of the adaptation field or the payload.
inline constexpr int32_t kPacketHeaderBytes = 4;

inline constexpr uint8_t kSyncByte = 0x47;           // byte 0
inline constexpr uint8_t kTransportError = 0x80;     // byte 1
inline constexpr uint8_t kPayloadUnitStart = 0x40;   // byte 1
inline constexpr uint8_t kScrambling = 0xC0;         // byte 3
inline constexpr uint8_t kAdaptationField = 0x20;    // byte 3
inline constexpr uint8_t kPayload = 0x10;            // byte 3
inline constexpr uint8_t kContinuityCounter = 0x0F;  // byte 3
// Byte 5, the adaptation field's flags, when its length (byte 4) is not 0.
inline constexpr uint8_t kDiscontinuityIndicator = 0x80;

// The PID of packet `packet` (at least 3 readable bytes).
inline int32_t packet_pid(const uint8_t* packet) { return pid_field(packet + 1); }

// Whether a whole packet starts at byte `at` of the `count` bytes at `data`:
// a sync byte there, kPacketBytes of it in the delivery, and a sync byte one
// packet on or one packet back inside the delivery, unless the delivery is
// that packet alone. A byte 0x47 in some payload seldom has another one a
// packet away, so a delivery that is not cut at packet boundaries is not
// read at the wrong places.
inline bool whole_packet_at(const uint8_t* data, int32_t count, int32_t at) {
  if (at < 0 || count - at < kPacketBytes || data[at] != kSyncByte) return false;
  const int32_t next = at + kPacketBytes;
  if (next < count && data[next] == kSyncByte) return true;
  if (at >= kPacketBytes && data[at - kPacketBytes] == kSyncByte) return true;
  return at == 0 && next == count;
}

// Calls `visit(packet)` for each whole packet (whole_packet_at) of the
// `count` bytes at `data`, in order, with a pointer as writable as `data`;
// the bytes between are passed over.
template <typename Byte, typename Visit>
void for_each_whole_packet(Byte* data, int32_t count, Visit&& visit) {
  int32_t at = 0;
  while (count - at >= kPacketBytes) {
    if (whole_packet_at(data, count, at)) {
      visit(data + at);
      at += kPacketBytes;
    } else {
      ++at;
    }
  }
}

}  // namespace tesmira
