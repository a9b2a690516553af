#include "intake/section_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tesmira {
namespace {

std::vector<uint8_t> bytes(std::size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

void deliver(SectionStaging& s, const std::vector<uint8_t>& v) {
  deliver_section(s, v.data(), static_cast<int32_t>(v.size()));
}

TEST(Section, FirstDeliveryObtainsTheArea) {
  SectionStaging s;
  deliver(s, {});
  EXPECT_NE(s.section_area, nullptr);
  EXPECT_EQ(s.section_fill, 0);
}

TEST(Section, DeliveriesAreAppended) {
  SectionStaging s;
  const auto a = bytes(100, 0);
  const auto b = bytes(50, 100);
  deliver(s, a);
  deliver(s, b);
  ASSERT_EQ(s.section_fill, 150);
  EXPECT_EQ(std::memcmp(s.section_area.get(), a.data(), 100), 0);
  EXPECT_EQ(std::memcmp(s.section_area.get() + 100, b.data(), 50), 0);
}

// What does not fit is dropped; a full area takes nothing more and never
// makes a delivery wait.
TEST(Section, FillsUpToItsRoomAndDropsTheRest) {
  SectionStaging s;
  const auto a = bytes(4000, 0);
  const auto b = bytes(200, 7);
  deliver(s, a);
  deliver(s, b);
  ASSERT_EQ(s.section_fill, kSectionAreaBytes);
  EXPECT_EQ(std::memcmp(s.section_area.get() + 4000, b.data(), 112), 0);
  deliver(s, bytes(10, 1));
  EXPECT_EQ(s.section_fill, kSectionAreaBytes);
}

TEST(Section, OversizedDeliveryIsCutAndNotReadPast) {
  SectionStaging s;
  const std::size_t n = 5000;
  auto exact = std::make_unique<uint8_t[]>(n);
  for (std::size_t i = 0; i < n; ++i) exact[i] = static_cast<uint8_t>(i * 3);
  deliver_section(s, exact.get(), static_cast<int32_t>(n));
  ASSERT_EQ(s.section_fill, kSectionAreaBytes);
  EXPECT_EQ(std::memcmp(s.section_area.get(), exact.get(), kSectionAreaBytes), 0);
}

TEST(Section, NegativeLengthOrNoBytesIsIgnored) {
  SectionStaging s;
  const auto a = bytes(10, 0);
  deliver(s, a);
  deliver_section(s, a.data(), -1);
  deliver_section(s, a.data(), INT32_MIN);
  deliver_section(s, nullptr, 10);
  EXPECT_EQ(s.section_fill, 10);
}

}  // namespace
}  // namespace tesmira
