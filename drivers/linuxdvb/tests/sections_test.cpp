#include "linuxdvb/src/sections.h"

#include <gtest/gtest.h>

#include <vector>

#include "linuxdvb/src/signal_figures.h"

namespace kldvb {
namespace {

TEST(LinuxDvbSections, MatchSkipsTheTwoLengthBytes) {
  // The datagram section head: table id 0x3E and a MAC address at bytes 11..8, 4, 3.
  const uint8_t data[12] = {0x3E, 0, 0, 0x66, 0x55, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  const uint8_t mask[12] = {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  SectionMatch m;
  std::string error;
  ASSERT_TRUE(map_section_match(data, mask, 12, m, error)) << error;
  const uint8_t want_filter[DMX_FILTER_SIZE] = {0x3E, 0x66, 0x55, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  const uint8_t want_mask[DMX_FILTER_SIZE] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(m.kernel.filter, m.kernel.filter + DMX_FILTER_SIZE),
            std::vector<uint8_t>(want_filter, want_filter + DMX_FILTER_SIZE));
  EXPECT_EQ(std::vector<uint8_t>(m.kernel.mask, m.kernel.mask + DMX_FILTER_SIZE),
            std::vector<uint8_t>(want_mask, want_mask + DMX_FILTER_SIZE));
  for (uint8_t mode : m.kernel.mode) EXPECT_EQ(mode, 0);  // positive match everywhere
}

TEST(LinuxDvbSections, EveryPositionMapsOntoItsKernelByte) {
  for (int byte = 0; byte < kMaxMatchBytes; ++byte) {
    uint8_t data[kMaxMatchBytes] = {};
    uint8_t mask[kMaxMatchBytes] = {};
    data[byte] = 0xA5;
    mask[byte] = 0xF0;
    SectionMatch m;
    std::string error;
    ASSERT_TRUE(map_section_match(data, mask, kMaxMatchBytes, m, error));
    for (int k = 0; k < DMX_FILTER_SIZE; ++k) {
      const bool here = (byte == 0 && k == 0) || (byte >= 3 && k == byte - 2);
      EXPECT_EQ(m.kernel.filter[k], here ? 0xA5 : 0) << byte << " " << k;
      EXPECT_EQ(m.kernel.mask[k], here ? 0xF0 : 0) << byte << " " << k;
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(m.length_mask[k], byte == k + 1 ? 0xF0 : 0) << byte;
    }
  }
}

TEST(LinuxDvbSections, LengthBytesAreMatchedByTheDriver) {
  uint8_t data[3] = {0x3E, 0xB0, 0x12};
  uint8_t mask[3] = {0xFF, 0xFF, 0x00};
  SectionMatch m;
  std::string error;
  ASSERT_TRUE(map_section_match(data, mask, 3, m, error));
  const uint8_t pass[3] = {0x3E, 0xB0, 0x99};
  const uint8_t fail[3] = {0x3E, 0xB1, 0x12};
  EXPECT_TRUE(length_bytes_match(m, pass));
  EXPECT_FALSE(length_bytes_match(m, fail));
}

TEST(LinuxDvbSections, RejectsLengthsTheFilterCannotHold) {
  uint8_t bytes[kMaxMatchBytes + 1] = {};
  for (int32_t length : {-1, kMaxMatchBytes + 1}) {
    SectionMatch m;
    std::string error;
    EXPECT_FALSE(map_section_match(bytes, bytes, length, m, error)) << length;
    EXPECT_EQ(error, "a section match covers 0 to 18 bytes, got " + std::to_string(length));
  }
  SectionMatch m;
  std::string error;
  EXPECT_FALSE(map_section_match(nullptr, bytes, 12, m, error));
  EXPECT_TRUE(map_section_match(nullptr, nullptr, 0, m, error));
}

TEST(LinuxDvbSections, ReadsAreCutIntoWholeSections) {
  // Two sections of 3 + 2 and 3 + 0x101 bytes, then 4 bytes of a third.
  std::vector<uint8_t> read{0x3E, 0x00, 0x02, 0xAA, 0xBB, 0x3E, 0x01, 0x01};
  read.resize(read.size() + 0x101, 0xCC);
  read.insert(read.end(), {0x3E, 0x00, 0x09, 0x01});
  std::vector<size_t> sizes;
  EXPECT_EQ(split_sections(read.data(), read.size(),
                           [&](const uint8_t* s, size_t n) {
                             EXPECT_EQ(s[0], 0x3E);
                             sizes.push_back(n);
                           }),
            4U);
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 3 + 0x101}));
}

TEST(LinuxDvbSignal, ScalesConvertedToPercentAndDb) {
  auto stats = [](fecap_scale_params scale, int64_t v) {
    dtv_stats s{};
    s.scale = scale;
    if (scale == FE_SCALE_DECIBEL) {
      s.svalue = v;
    } else {
      s.uvalue = static_cast<uint64_t>(v);
    }
    return s;
  };
  struct Level {
    dtv_stats s;
    std::optional<int32_t> percent;
  } levels[] = {
      {stats(FE_SCALE_DECIBEL, -100000), 0}, {stats(FE_SCALE_DECIBEL, -120000), 0},
      {stats(FE_SCALE_DECIBEL, -60000), 50}, {stats(FE_SCALE_DECIBEL, -20000), 100},
      {stats(FE_SCALE_DECIBEL, 0), 100},     {stats(FE_SCALE_RELATIVE, 65535), 100},
      {stats(FE_SCALE_RELATIVE, 32768), 50}, {stats(FE_SCALE_NOT_AVAILABLE, 5), std::nullopt},
  };
  for (const Level& l : levels) EXPECT_EQ(level_percent(l.s), l.percent) << l.s.svalue;
  struct Cnr {
    dtv_stats s;
    std::optional<int32_t> percent;
    std::optional<double> db;
  } cnrs[] = {
      {stats(FE_SCALE_DECIBEL, 0), 0, 0.0},
      {stats(FE_SCALE_DECIBEL, 7500), 50, 7.5},
      {stats(FE_SCALE_DECIBEL, 20000), 100, 20.0},
      {stats(FE_SCALE_DECIBEL, -2000), 0, -2.0},
      {stats(FE_SCALE_RELATIVE, 65535), 100, 15.0},
      {stats(FE_SCALE_COUNTER, 5), std::nullopt, std::nullopt},
  };
  for (const Cnr& c : cnrs) {
    EXPECT_EQ(quality_percent(c.s), c.percent);
    EXPECT_EQ(cnr_db(c.s), c.db);
  }
  EXPECT_EQ(relative_percent(0), 0);
  EXPECT_EQ(relative_percent(65535), 100);
  EXPECT_DOUBLE_EQ(relative_cnr_db(65535), 15.0);
  EXPECT_DOUBLE_EQ(bit_error_rate(10, 1000000), 1e-5);
  EXPECT_DOUBLE_EQ(bit_error_rate(10, 0), 0.0);
}

}  // namespace
}  // namespace kldvb
