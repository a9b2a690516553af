/*
 * Walks DescriptorIterator over small loops of tag, length and data bytes, and compares the
 * descriptors it gives and its overrun flag with those listed. Each WalkCase becomes one named
 * test, from an empty loop to the longest data a length byte allows.
 */
#include "psi/descriptors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tesmira {
namespace {

using Bytes = std::vector<uint8_t>;

struct WalkCase {
  const char* name;
  Bytes loop;
  std::vector<std::pair<int, Bytes>> descriptors;  // tag, data
  bool overrun;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, GivesWholeDescriptorsOnly) {
  const WalkCase& c = GetParam();
  const Bytes loop(c.loop);
  DescriptorIterator it(loop);
  std::vector<std::pair<int, Bytes>> got;
  Descriptor d;
  while (it.next(d)) got.emplace_back(d.tag, Bytes(d.data.begin(), d.data.end()));
  EXPECT_EQ(got, c.descriptors);
  // Descriptors before a cut one are still given: in SecondRunsPast the second claims 5 bytes
  // where 2 are left, so only the first comes out.
  EXPECT_EQ(it.overrun(), c.overrun);
  EXPECT_FALSE(it.next(d)) << "stays at its end";
}

INSTANTIATE_TEST_SUITE_P(
    DescriptorIterator, Walk,
    ::testing::Values(WalkCase{"Empty", {}, {}, false},
                      WalkCase{
                          "Two", {0x48, 2, 1, 2, 0x0A, 0}, {{0x48, {1, 2}}, {0x0A, {}}}, false},
                      WalkCase{"LengthPastTheLoop", {0x48, 4, 1, 0x0A, 0}, {}, true},
                      WalkCase{"SecondRunsPast", {0x0A, 1, 7, 0x48, 5, 1, 2}, {{0x0A, {7}}}, true},
                      WalkCase{"HeaderCut", {0x0A, 0, 0x48}, {{0x0A, {}}}, true},
                      WalkCase{"Longest",
                               [] {
                                 Bytes b = {0x80, 255};
                                 // Two header bytes and 255 data bytes make 257.
                                 b.resize(257, 9);
                                 return b;
                               }(),
                               {{0x80, Bytes(255, 9)}},
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesmira
