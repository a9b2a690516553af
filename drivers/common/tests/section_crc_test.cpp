// The drivers' CRC-32 against known values and its defining property.
#include "common/section_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {
namespace {

TEST(DriverSectionCrc, KnownValuesAndNoRemainderOverAWholeSection) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t crc;
  };
  const std::string check = "123456789";
  const Case cases[] = {
      {"nothing", {}, 0xFFFFFFFFU},
      // The catalogue check value of this CRC.
      {"catalogue check", std::vector<uint8_t>(check.begin(), check.end()), 0x0376E6E7U},
      // A PAT as encoders write it: transport stream 1, programme 1 on PID 0x1000.
      {"PAT",
       {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00},
       0x2AB104B2U},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(section_crc32(c.bytes.data(), c.bytes.size()), c.crc) << c.name;
    // Followed by its CRC, most significant byte first, a section leaves no remainder.
    std::vector<uint8_t> whole = c.bytes;
    for (int i = 3; i >= 0; --i) whole.push_back(static_cast<uint8_t>(c.crc >> (8 * i)));
    EXPECT_EQ(section_crc32(whole.data(), whole.size()), 0U) << c.name;
  }
}

}  // namespace
}  // namespace kelvane
