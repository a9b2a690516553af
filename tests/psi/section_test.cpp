/*
 * Checks the reading and writing of PSI sections at their byte limits. The reader cases run a list
 * of reads over a small buffer and compare the values, the bytes left and the failed flag. The
 * writer tests build a section in the order header, body, finish(), then read it back or force an
 * overflow. Both classes keep a failure as a state to query, so several steps can run before one
 * test at the end.
 */
#include "psi/section.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "intake/psi_builder.h"
#include "psi/crc32.h"

namespace tesmira {
namespace {

using test::Bytes;

// Each read of a table: the fields it gives, where it leaves the reader and
// whether it failed.
struct ReadCase {
  const char* name;
  Bytes bytes;
  std::vector<int> reads;        // 1: u8, 2: u16, 3: pid, 4: length12, 10+n: bytes(n)
  std::vector<uint32_t> values;  // per read; for bytes(n) the count it gave
  std::size_t remaining;
  bool failed;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Read, NeverPastItsBytes) {
  const ReadCase& c = GetParam();
  // A copy of its own, so that a read past it is the sanitizer's to catch.
  const std::vector<uint8_t> bytes(c.bytes);
  SectionReader r(bytes);
  std::vector<uint32_t> got;
  for (const int read : c.reads) {
    switch (read) {
      case 1:
        got.push_back(r.u8());
        break;
      case 2:
        got.push_back(r.u16());
        break;
      case 3:
        got.push_back(static_cast<uint32_t>(r.pid()));
        break;
      case 4:
        got.push_back(static_cast<uint32_t>(r.length12()));
        break;
      default:
        // Code 13 asks for 3 bytes. Other codes below 10 must not be used, since read - 10 would
        // go negative and turn into a huge size.
        got.push_back(static_cast<uint32_t>(r.bytes(static_cast<std::size_t>(read - 10)).size()));
    }
  }
  EXPECT_EQ(got, c.values);
  EXPECT_EQ(r.remaining(), c.remaining);
  EXPECT_EQ(r.failed(), c.failed);
}

// 0xE101 loses its top three bits to give PID 0x101, and 0xF3FF its top four to give 0x3FF. In the
// case of the failed read, the second u16 finds one byte left: it gives 0 and moves to the end, so
// the u8 that would have fitted gives 0 too.
INSTANTIATE_TEST_SUITE_P(
    SectionReader, Read,
    ::testing::Values(
        ReadCase{"Fields",
                 {0x12, 0xE1, 0x01, 0xF3, 0xFF, 0xAB, 0xCD},
                 {1, 3, 4, 2},
                 {0x12, 0x101, 0x3FF, 0xABCD},
                 0,
                 false},
        ReadCase{"Empty", {}, {1}, {0}, 0, true},
        ReadCase{"U16OverOneByte", {0x12}, {2}, {0}, 0, true},
        ReadCase{"PidOverOneByte", {0x12}, {3}, {0}, 0, true},
        ReadCase{"BytesToTheEnd", {1, 2, 3}, {13}, {3}, 0, false},
        ReadCase{"BytesPastTheEnd", {1, 2, 3}, {14}, {0}, 0, true},
        ReadCase{"AFailedReadStaysAtTheEnd", {1, 2, 3}, {2, 2, 1}, {0x0102, 0, 0}, 0, true},
        ReadCase{"NothingRead", {1, 2}, {}, {}, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SectionWriter, WritesWhatTheHeaderReaderReads) {
  std::array<uint8_t, 64> buffer{};
  SectionWriter w(buffer);
  w.long_header(TableHeader{.table_id = 0x42,
                            .extension = 0x1234,
                            .version = 17,
                            .current = true,
                            .section_number = 2,
                            .last_section_number = 5});
  w.u16(0xBEEF);
  w.pid(0x101);
  w.length12(0x3FF);
  const std::span<const uint8_t> s = w.finish();
  // Three two-byte fields lie between the 8 header bytes and the 4 of the CRC.
  ASSERT_EQ(s.size(), 8U + 6 + 4);
  EXPECT_FALSE(w.overflowed());
  // Taken over a section together with its stored CRC, the result is 0 when the two agree.
  EXPECT_EQ(section_crc32(s), 0U);
  TableHeader h;
  ASSERT_EQ(read_section_header(s, 0x42, 9, h), SectionFault::none);
  EXPECT_EQ(h.extension, 0x1234);
  EXPECT_EQ(h.version, 17);
  EXPECT_TRUE(h.current);
  EXPECT_EQ(h.section_number, 2);
  EXPECT_EQ(h.last_section_number, 5);
  // Reserved bits are written as ones: 0x101 becomes E1 01 and 0x3FF becomes F3 FF.
  EXPECT_EQ(Bytes(section_body(s).begin(), section_body(s).end()),
            (Bytes{0xBE, 0xEF, 0xE1, 0x01, 0xF3, 0xFF}));
}

TEST(SectionWriter, NeverPastItsBuffer) {
  // Room for the header and two bytes more: the CRC does not fit.
  std::vector<uint8_t> buffer(10, 0xAA);
  buffer.push_back(0x55);  // past the writer's span: must stay
  // Made after the push_back, which may move the vector's storage and would leave an earlier span
  // dangling.
  SectionWriter w(std::span<uint8_t>(buffer).first(10));
  w.long_header(TableHeader{});
  w.u16(1);
  // 8 + 2 bytes fill the span exactly; being full is not yet an overflow.
  EXPECT_FALSE(w.overflowed());
  w.u8(2);
  EXPECT_TRUE(w.overflowed());
  EXPECT_TRUE(w.finish().empty());
  EXPECT_EQ(buffer.back(), 0x55);
}

TEST(SectionWriter, RefusesASectionLongerThanAnyTable) {
  std::vector<uint8_t> buffer(static_cast<std::size_t>(kMaxSectionBytes) + 16);
  SectionWriter w(buffer);
  w.long_header(TableHeader{});
  // With 8 header bytes and 4 of CRC this reaches the limit exactly.
  w.bytes(Bytes(static_cast<std::size_t>(kMaxSectionBytes) - 8 - 4));
  EXPECT_EQ(w.finish().size(), static_cast<std::size_t>(kMaxSectionBytes));
  SectionWriter longer(buffer);
  longer.long_header(TableHeader{});
  longer.bytes(Bytes(static_cast<std::size_t>(kMaxSectionBytes) - 8 - 3));
  // One byte over. The buffer still has 15 bytes to spare, so the refusal comes from the length
  // limit and not from lack of room.
  EXPECT_TRUE(longer.finish().empty());
  EXPECT_TRUE(longer.overflowed());
}

TEST(SectionBody, EmptyWithoutRoomForHeaderAndCrc) {
  // Header and CRC need 12 bytes, so 11 give no body and 13 a body of one byte.
  EXPECT_TRUE(section_body(Bytes(11)).empty());
  EXPECT_EQ(section_body(Bytes(13)).size(), 1U);
}

}  // namespace
}  // namespace tesmira
