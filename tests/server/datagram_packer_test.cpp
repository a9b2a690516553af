#include "server/datagram_packer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tesmira {
namespace {

// A packet of `pid` whose payload bytes all hold `mark`.
std::array<uint8_t, kPacketBytes> packet(int32_t pid, uint8_t mark) {
  std::array<uint8_t, kPacketBytes> p{};
  p.fill(mark);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8 & 0x1F);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
  return p;
}

uint16_t sequence_of(std::span<const uint8_t> d) { return static_cast<uint16_t>(d[2] << 8 | d[3]); }
uint32_t word_at(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

TEST(RtpHeader, HoldsVersionTypeSequenceTimestampAndSource) {
  struct Case {
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    std::array<uint8_t, kRtpHeaderBytes> bytes;
  };
  const Case cases[] = {
      {0, 0, 0, {0x80, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x1234,
       0x89ABCDEF,
       0x01020304,
       {0x80, 0x21, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04}},
      {0xFFFF,
       0xFFFFFFFF,
       0xFFFFFFFF,
       {0x80, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, kRtpHeaderBytes> out{};
    write_rtp_header(out.data(), c.sequence, c.timestamp, c.ssrc);
    EXPECT_EQ(out, c.bytes) << c.sequence;
    // Version 2, no padding, extension or sources; no marker, type 33.
    EXPECT_EQ(out[0] >> 6, 2);
    EXPECT_EQ(out[1] & 0x7F, 33);
  }
}

TEST(RtpTimestamp, CountsNinetyKilohertzAndWraps) {
  struct Case {
    int64_t now_us;
    uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0},
      {1000, 90},        // 1 ms
      {11, 0},           // less than a tick
      {12, 1},           // 11.1 us a tick
      {1000000, 90000},  // 1 s
      {1500000, 135000},
      // 2^32 ticks are 47721.858844 s: the count wraps there.
      {47721858844LL, 4294967295U},
      {47721858845LL, 0},
      {47721858856LL, 1},
      // A steady clock of a year's uptime stays exact (no overflow).
      {int64_t{365} * 86400 * 1000000 + 1000,
       static_cast<uint32_t>((uint64_t{365} * 86400 * 90000 + 90) & 0xFFFFFFFFU)},
  };
  for (const Case& c : cases) EXPECT_EQ(rtp_timestamp_us(c.now_us), c.ticks) << c.now_us;
}

TEST(DatagramPacker, SevenPacketsMakeOneFullDatagram) {
  DatagramPacker packer(true, 0xCAFEF00D, 500);
  for (int i = 0; i < kPacketsPerDatagram; ++i) {
    const auto p = packet(256, static_cast<uint8_t>(i));
    const bool full = packer.add(p.data(), 1000 + i);
    EXPECT_EQ(full, i == kPacketsPerDatagram - 1) << i;
  }
  EXPECT_EQ(packer.pending(), 7);
  const std::span<const uint8_t> d = packer.take(2000);
  ASSERT_EQ(d.size(), kRtpHeaderBytes + 1316);
  EXPECT_EQ(d[0], 0x80);
  EXPECT_EQ(d[1], 33);
  EXPECT_EQ(sequence_of(d), 500);
  EXPECT_EQ(word_at(d, 4), rtp_timestamp_us(2000));  // the time of sending
  EXPECT_EQ(word_at(d, 8), 0xCAFEF00DU);
  for (int i = 0; i < kPacketsPerDatagram; ++i) {
    const size_t at = kRtpHeaderBytes + size_t(i) * kPacketBytes;
    EXPECT_EQ(d[at], 0x47);
    EXPECT_EQ(d[at + 100], i) << "packet " << i << " in its place";
  }
  EXPECT_EQ(packer.pending(), 0);
  EXPECT_TRUE(packer.take(2001).empty());
  EXPECT_EQ(packer.next_sequence(), 501);
}

TEST(DatagramPacker, RawUdpIsTheSamePayloadWithoutTheHeader) {
  DatagramPacker packer(false, 1, 1);
  for (int i = 0; i < kPacketsPerDatagram; ++i) packer.add(packet(17, uint8_t(i)).data(), 0);
  const std::span<const uint8_t> d = packer.take(0);
  ASSERT_EQ(d.size(), size_t{1316});
  EXPECT_EQ(d[0], 0x47);
  EXPECT_EQ(d[188 * 6 + 100], 6);
}

// A datagram waits for its seven packets at most kDatagramWait_us from its
// first one; then it leaves with what it has.
TEST(DatagramPacker, AShortDatagramIsDueAfterItsWait) {
  DatagramPacker packer(true, 7, 0);
  EXPECT_EQ(packer.due_us(), INT64_MAX);
  packer.add(packet(256, 1).data(), 10000);
  EXPECT_EQ(packer.due_us(), 10000 + kDatagramWait_us);
  packer.add(packet(256, 2).data(), 14000);
  // The first packet's time counts, not the last's.
  EXPECT_EQ(packer.due_us(), 10000 + kDatagramWait_us);
  const std::span<const uint8_t> d = packer.take(15000);
  EXPECT_EQ(d.size(), kRtpHeaderBytes + size_t{2} * kPacketBytes);
  EXPECT_EQ(packer.due_us(), INT64_MAX);
  // The next datagram's wait starts with its own first packet.
  packer.add(packet(256, 3).data(), 40000);
  EXPECT_EQ(packer.due_us(), 40000 + kDatagramWait_us);
  EXPECT_LE(kDatagramWait_us, 5000) << "a packet may wait a few milliseconds at most";
}

// Whatever happens to the stream between datagrams (a stall, the tuner's
// re-initialisation), the sequence goes on by one and wraps at 16 bits; the
// timestamp follows the clock of sending.
TEST(DatagramPacker, SequenceGoesOnAcrossAStallAndWraps) {
  DatagramPacker packer(true, 9, 65534);
  std::vector<uint16_t> sequences;
  std::vector<uint32_t> stamps;
  const int64_t times_us[] = {0, 1000, 6000000 /* after a 6 s stall */, 6001000};
  for (int64_t t : times_us) {
    for (int i = 0; i < kPacketsPerDatagram; ++i) packer.add(packet(256, 0).data(), t);
    const std::span<const uint8_t> d = packer.take(t);
    sequences.push_back(sequence_of(d));
    stamps.push_back(word_at(d, 4));
  }
  // A short datagram before the stall takes a number like any other.
  packer.add(packet(256, 0).data(), 7000000);
  sequences.push_back(sequence_of(packer.take(7005000)));
  EXPECT_EQ(sequences, (std::vector<uint16_t>{65534, 65535, 0, 1, 2}));
  EXPECT_EQ(stamps, (std::vector<uint32_t>{0, 90, 540000, 540090}));
}

}  // namespace
}  // namespace tesmira
