#include "psi/crc32.h"

#include <array>

namespace tesmira {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

// The register's change for each value of its top byte, one byte at a time.
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t r = byte << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000U) != 0 ? (r << 1) ^ kPolynomial : r << 1;
    table[byte] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t section_crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  for (const uint8_t b : bytes) crc = (crc << 8) ^ kTable[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

}  // namespace tesmira
