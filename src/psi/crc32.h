// The CRC-32 that protects the sections of transport-stream tables:
// polynomial 0x04C11DB7, register starting at 0xFFFFFFFF, bits taken most
// significant first, no final inversion. Run over a whole section, its own
// CRC field included, it gives 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tesmira {

inline constexpr uint32_t kSectionCrcStart = 0xFFFFFFFF;

// The CRC of `bytes`, continuing from `crc` (kSectionCrcStart for a fresh
// run). Pure; any thread.
uint32_t section_crc32(std::span<const uint8_t> bytes, uint32_t crc = kSectionCrcStart);

}  // namespace tesmira
