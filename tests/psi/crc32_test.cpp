#include "psi/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace tesmira {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The register shifted one bit at a time, as the polynomial is written.
uint32_t bitwise_crc(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t b : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 31) ^ (b >> bit)) & 1;
      crc <<= 1;
      if (top) crc ^= 0x04C11DB7;
    }
  }
  return crc;
}

TEST(SectionCrc, KnownValues) {
  // The catalogue check value of this CRC, and a PAT as encoders write it
  // (transport stream 1, programme 1 on PID 0x1000).
  EXPECT_EQ(section_crc32(bytes_of("123456789")), 0x0376E6E7U);
  const std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                    0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
  EXPECT_EQ(section_crc32(pat), 0x2AB104B2U);
  EXPECT_EQ(section_crc32({}), 0xFFFFFFFFU);
}

TEST(SectionCrc, MatchesTheBitwiseRegisterAndLeavesNoRemainder) {
  std::mt19937 random(7);
  for (std::size_t size : {1U, 2U, 3U, 17U, 183U, 1021U, 4093U}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    const uint32_t crc = section_crc32(data);
    EXPECT_EQ(crc, bitwise_crc(data)) << size;
    // Continued over two halves, the same.
    const std::span<const uint8_t> all(data);
    EXPECT_EQ(section_crc32(all.subspan(size / 2), section_crc32(all.first(size / 2))), crc);
    // Over the data and its CRC, most significant byte first: zero.
    for (int i = 3; i >= 0; --i) data.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    EXPECT_EQ(section_crc32(data), 0U) << size;
  }
}

}  // namespace
}  // namespace tesmira
