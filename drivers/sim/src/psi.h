// Reading and writing the program-specific sections the simulated sky
// carries, each in one transport packet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ksim {

inline constexpr uint8_t kPatTableId = 0x00;
inline constexpr uint8_t kPmtTableId = 0x02;
// Bytes of a section before its programme loop (PAT) or its programme info (PMT).
inline constexpr int kPatFixed = 8;
inline constexpr int kPmtFixed = 12;
inline constexpr int kCrcBytes = 4;
inline constexpr int kSectionStart = 5;  // after the header and a pointer field of 0
// The second byte's flags of a section: syntax indicator, then '0' (the
// program association and map sections) or reserved_future_use '1' (DVB's).
inline constexpr uint8_t kMpegSectionFlags = 0xB0;
inline constexpr uint8_t kDvbSectionFlags = 0xF0;

inline int get16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

inline void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

inline uint32_t get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Writes one packet on `pid` (188 bytes at `out`): header with unit start and
// continuity counter 0, pointer field 0, the `size` bytes of `section`, stuffing.
void section_packet(int pid, const uint8_t* section, size_t size, uint8_t* out);

// Completes the section at `s` whose fields end at `body_end`: its length
// field (after `flags`) and CRC. Returns the section's whole length.
size_t finish_section(uint8_t* s, size_t body_end, uint8_t flags = kMpegSectionFlags);

// The section of `table_id` that starts and ends in `packet` (payload only,
// unit start, pointer field 0) and has at least `fixed` bytes before its CRC,
// or nullptr; `size` is its whole length.
const uint8_t* whole_section(const uint8_t* packet, uint8_t table_id, int fixed, int& size);

}  // namespace ksim
