// A transponder that plays a file: paced by its PCRs, looped without a seam, and the
// section filters that reassemble what it carries.
#include "common/section_crc.h"
#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

constexpr int64_t kPcrHz = 27000000;

std::string file_transponder(const std::string& extra) {
  return "block_packets = 1\n[transponder]\nfrequency = 11778000\npolarisation = V\n"
         "symbol_rate = 27500000\nfile = stream.ts\n" +
         extra;
}

std::vector<uint8_t> pcr_packet(int pid, int cc, int64_t pcr) {
  auto p = ts_packet(pid, cc, false, {}, false);
  const int64_t base = pcr / 300;
  const int64_t ext = pcr % 300;
  p[5] = 0x10;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
  p[11] = static_cast<uint8_t>(ext & 0xFF);
  return p;
}

int64_t pcr_of(const uint8_t* p) {
  const int64_t base = (int64_t{p[6]} << 25) | (int64_t{p[7]} << 17) | (int64_t{p[8]} << 9) |
                       (int64_t{p[9]} << 1) | (p[10] >> 7);
  return base * 300 + (((p[10] & 1) << 8) | p[11]);
}

// A PES header with a PTS only.
std::vector<uint8_t> pes_with_pts(int64_t pts) {
  return {0,
          0,
          1,
          0xE0,
          0,
          0,
          0x80,
          0x80,
          5,
          static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
          static_cast<uint8_t>(pts >> 22),
          static_cast<uint8_t>((pts >> 14) | 1),
          static_cast<uint8_t>(pts >> 7),
          static_cast<uint8_t>((pts << 1) | 1)};
}

int64_t pts_of(const uint8_t* p) {
  const uint8_t* b = p + 4 + 9;
  return (int64_t{(b[0] >> 1) & 7} << 30) | (int64_t{b[1]} << 22) | (int64_t{b[2] >> 1} << 15) |
         (int64_t{b[3]} << 7) | (b[4] >> 1);
}

void append(std::vector<uint8_t>& file, const std::vector<uint8_t>& packet) {
  file.insert(file.end(), packet.begin(), packet.end());
}

TEST(FileSource, LoopsWithContinuousCountersAndTimestamps) {
  // Ten packets: a PCR on PID 0x101 at packets 0 and 5, 10 ms apart; PID 0x100 carries a
  // PES with a PTS, counters 3 to 10. One pass lasts 20 ms.
  constexpr int64_t kPcr0 = kPcrHz;
  constexpr int64_t kStep = kPcrHz / 100;
  constexpr int64_t kPts0 = 90000;
  std::vector<uint8_t> file;
  int cc = 3;
  for (int i = 0; i < 10; ++i) {
    if (i % 5 == 0) {
      append(file, pcr_packet(0x101, 0, kPcr0 + (i / 5) * kStep));
    } else {
      append(file,
             ts_packet(0x100, cc++, i == 1, i == 1 ? pes_with_pts(kPts0) : std::vector<uint8_t>{}));
    }
  }
  SimLibrary sim(file_transponder(""));
  sim.dir().write("stream.ts", file);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(8192, callback(0), 2, 1, &n), 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(100));
  // Packet 99 is due 99 × 2 ms after the first.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  ASSERT_EQ(api.StopDVB(), 1);

  const auto packets = packets_of(sink(0).deliveries());
  int next_cc = 3;
  for (size_t i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* p = packets[i].data();
    const int64_t pass = static_cast<int64_t>(i / 10);
    if (i % 5 == 0) {
      ASSERT_EQ(pid_of(p), 0x101);
      EXPECT_EQ(pcr_of(p), kPcr0 + static_cast<int64_t>(i % 10 / 5) * kStep + pass * 2 * kStep);
      continue;
    }
    ASSERT_EQ(pid_of(p), 0x100);
    EXPECT_EQ(p[3] & 0x0F, next_cc);
    next_cc = (next_cc + 1) & 0x0F;
    if (i % 10 == 1) {
      EXPECT_EQ(pts_of(p), kPts0 + pass * 2 * kStep / 300);
    }
  }
}

TEST(FileSource, NeedsSomethingToPaceBy) {
  SimLibrary sim(file_transponder(""));
  sim.dir().write("stream.ts", ts_packet(0x100, 0, false, {}));
  const StderrCapture captured;
  EXPECT_EQ(sim.api().CheckForDVB(), 0);
  EXPECT_NE(captured.text().find("no PCRs to pace by; set bitrate"), std::string::npos);
}

// Cuts sections into packets of `pid`: a unit start and pointer field wherever a
// section begins in a packet.
std::vector<uint8_t> packetize(int pid, const std::vector<std::vector<uint8_t>>& sections) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;
  for (const auto& s : sections) {
    starts.push_back(bytes.size());
    for (uint8_t b : s) bytes.push_back(b);
  }
  std::vector<uint8_t> file;
  int cc = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    auto start = std::find_if(starts.begin(), starts.end(), [&](size_t s) { return s >= pos; });
    const bool unit_start = start != starts.end() && *start < pos + 183;
    const size_t take = std::min<size_t>(unit_start ? 183 : 184, bytes.size() - pos);
    std::vector<uint8_t> payload;
    payload.reserve(184);
    if (unit_start) payload.push_back(static_cast<uint8_t>(*start - pos));
    for (size_t i = 0; i < take; ++i) payload.push_back(bytes[pos + i]);
    append(file, ts_packet(pid, cc++, unit_start, payload));
    pos += take;
  }
  return file;
}

// A datagram section for `mac`, `size` bytes in all.
std::vector<uint8_t> datagram(uint8_t table, const uint8_t (&mac)[6], size_t size, uint8_t fill) {
  std::vector<uint8_t> s(size, fill);
  s[0] = table;
  s[1] = static_cast<uint8_t>(0xB0 | ((size - 3) >> 8));
  s[2] = static_cast<uint8_t>((size - 3) & 0xFF);
  const int at[6] = {11, 10, 9, 8, 4, 3};
  for (int i = 0; i < 6; ++i) s[static_cast<size_t>(at[i])] = mac[i];
  return s;
}

TEST(SectionFilter, HandsOnWholeMatchingSections) {
  const uint8_t ours[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t theirs[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  const std::vector<std::vector<uint8_t>> sections{
      datagram(0x3E, ours, 400, 0xA1),   // over three packets
      datagram(0x3E, theirs, 50, 0xA2),  // two sections begin in one packet
      datagram(0x3E, ours, 60, 0xA3), datagram(0x3F, ours, 30, 0xA4),  // another table
  };
  SimLibrary sim(file_transponder("bitrate = 1000000\n"));
  sim.dir().write("stream.ts", packetize(0x300, sections));
  const Api& api = sim.api();
  uint8_t data[12] = {0x3E, 0, 0, 0x55, 0x44, 0, 0, 0, 0x33, 0x22, 0x11, 0x00};
  uint8_t mask[12] = {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t any_data[12] = {0x3E};
  uint8_t any_mask[12] = {0xFF};
  int32_t n = 0;
  ASSERT_EQ(api.SetBitFilter(0x300, data, mask, 12, callback(0), &n), 1);
  ASSERT_EQ(api.SetBitFilter(0x300, any_data, any_mask, 12, callback(1), &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(6)) << "three passes of the file";
  ASSERT_EQ(api.StopDVB(), 1);
  const auto ours_got = sink(0).deliveries();
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ours_got[i].bytes, sections[i % 2 == 0 ? 0 : 2]) << i;
  const auto all_got = sink(1).deliveries();
  ASSERT_GE(all_got.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(all_got[i].bytes, sections[i % 3]) << i;
}

TEST(SectionFilter, GetsTheGeneratorsTables) {
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  uint8_t pat[12] = {0x00};
  uint8_t other[12] = {0x3E};
  uint8_t mask[12] = {0xFF};
  int32_t n = 0;
  ASSERT_EQ(api.SetBitFilter(0, pat, mask, 12, callback(0), &n), 1);
  ASSERT_EQ(api.SetBitFilter(0, other, mask, 12, callback(1), &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(3));
  for (const Delivery& d : sink(0).deliveries()) {
    ASSERT_EQ(d.bytes.size(), 16u);
    EXPECT_EQ(kelvane::section_crc32(d.bytes.data(), d.bytes.size()), 0u);
  }
  EXPECT_EQ(sink(1).count(), 0u) << "the same packets, no match";
}

}  // namespace
}  // namespace simtest
