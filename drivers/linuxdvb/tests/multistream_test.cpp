#include "linuxdvb/src/multistream.h"

#include <gtest/gtest.h>

namespace kldvb {
namespace {

TEST(LinuxDvbMultistream, RootCodeToGoldCode) {
  // One step: x' = ((x ^ x >> 7) & 1) << 17 | x >> 1. From x = 1 (gold 0) the single bit
  // walks down from bit 17 (2^17 gold 1, 2^16 gold 2, ... 128 gold 11) until it meets
  // the tap at bit 7: 128 gives 2^17 | 64 (gold 12). State 2 is the last before 1 comes
  // round again (2 ^ 0 has bit 0 clear, 2 >> 1 = 1), so gold 2^18 - 2. 16416 and 131070
  // are a pair transponder lists give.
  struct Case {
    uint32_t root;
    std::optional<uint32_t> gold;
  } cases[] = {
      {1, 0},
      {131072, 1},
      {65536, 2},
      {128, 11},
      {131072 | 64, 12},
      {2, 262142},
      {16416, 131070},
      {0, std::nullopt},       // no gold code reaches the empty state
      {262144, std::nullopt},  // wider than 18 bits
  };
  for (const Case& c : cases) EXPECT_EQ(gold_from_root(c.root), c.gold) << c.root;
}

TEST(LinuxDvbMultistream, OlderStreamIdPacking) {
  struct Case {
    uint8_t isi;
    std::optional<uint32_t> gold;
    uint32_t packed;
  } cases[] = {
      {5, std::nullopt, 5},
      {255, std::nullopt, 255},
      // Gold 131070 = 0x1FFFE at bit 8, mode 1 (gold) at bit 26.
      {5, 131070, 0x05 | (0x1FFFEU << 8) | (1U << 26)},
      {0, 0, 1U << 26},
      {255, 262142, 0xFF | (0x3FFFEU << 8) | (1U << 26)},
  };
  for (const Case& c : cases) EXPECT_EQ(legacy_stream_id(c.isi, c.gold), c.packed) << int{c.isi};
}

}  // namespace
}  // namespace kldvb
