// The CRC-32 that protects the sections of transport-stream tables, for the
// driver libraries, which share nothing of the program but its interface
// header: polynomial 0x04C11DB7, register starting at 0xFFFFFFFF, bits taken
// most significant first, no final inversion. Run over a whole section, its
// own CRC field included, it gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// The CRC of the `size` bytes at `data`. Pure; any thread.
uint32_t section_crc32(const uint8_t* data, size_t size);

}  // namespace kelvane
