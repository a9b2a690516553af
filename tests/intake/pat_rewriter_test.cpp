#include "intake/pat_rewriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "psi_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::packetize;
using test::pat_section;
using test::PatFields;
using test::TsPacket;

constexpr int kService = 0x880;
constexpr int kTsId = 0x1234;

// A PAT with the network entry, other services and, where `pmt_pid` is
// given, the service.
Bytes pat(int version, int pmt_pid, bool current = true) {
  PatFields f{.ts_id = kTsId, .version = version, .current = current};
  f.programs = {{0, 0x10}, {1, 0x100}};
  if (pmt_pid >= 0) f.programs.push_back({kService, pmt_pid});
  f.programs.push_back({0x900, 0x1F0});
  return pat_section(f);
}

// Packets of one PAT cycle; the counter goes on from call to call.
struct Source {
  int cc = 0;
  std::vector<TsPacket> send(const std::vector<Bytes>& sections, bool packed = true) {
    std::vector<TsPacket> p = packetize(kPatPid, sections, cc, packed);
    cc = (cc + static_cast<int>(p.size())) & 0x0F;
    return p;
  }
};

enum class Out { none, ours, original };
struct Expect {
  Out out = Out::none;
  int version = 0;
  int pmt_pid = 0;
};
constexpr Expect kNone{};
constexpr Expect kOriginal{Out::original};
constexpr Expect ours(int version, int pmt_pid) { return {Out::ours, version, pmt_pid}; }

struct RewriteCase {
  std::string name;
  std::vector<TsPacket> packets;
  std::vector<Expect> expect;  // one per packet
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

template <typename... Parts>
std::vector<TsPacket> joined(const Parts&... parts) {
  std::vector<TsPacket> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

std::vector<RewriteCase> rewrite_cases() {
  std::vector<RewriteCase> cases;
  {
    Source s;
    cases.push_back(
        {"SinglePatEveryTime",
         joined(s.send({pat(7, 0x101)}), s.send({pat(7, 0x101)}), s.send({pat(7, 0x101)})),
         {ours(7, 0x101), ours(7, 0x101), ours(7, 0x101)}});
  }
  {
    // 64 entries: the section spans two packets, the service in the second.
    PatFields f{.ts_id = kTsId, .version = 2};
    for (int i = 1; i < 64; ++i) f.programs.push_back({i, 0x100 + i});
    f.programs.push_back({kService, 0x1FE});
    Source s;
    const std::vector<TsPacket> cycle = s.send({pat_section(f)});
    EXPECT_EQ(cycle.size(), 2U);
    cases.push_back({"SpanningTwoPackets",
                     joined(cycle, s.send({pat_section(f)})),
                     {kNone, ours(2, 0x1FE), kNone, ours(2, 0x1FE)}});
  }
  {
    const auto section = [](int n, bool with_service) {
      PatFields f{.ts_id = kTsId, .version = 9, .section_number = n, .last_section_number = 2};
      f.programs = {{n * 10 + 1, 0x200 + n}};
      if (with_service) f.programs.push_back({kService, 0x333});
      return pat_section(f);
    };
    Source s;
    const std::vector<Bytes> sections = {section(0, false), section(1, true), section(2, false)};
    cases.push_back({"ServiceInTheSecondOfThreeSections",
                     joined(s.send(sections, false), s.send(sections, false)),
                     {kNone, ours(9, 0x333), kNone, kNone, ours(9, 0x333), kNone}});
  }
  {
    Source s;
    cases.push_back({"AbsentServiceLetsTheOriginalThrough",
                     joined(s.send({pat(3, -1)}), s.send({pat(3, -1)}), s.send({pat(4, 0x101)}),
                            s.send({pat(4, 0x101)})),
                     {kOriginal, kOriginal, ours(4, 0x101), ours(4, 0x101)}});
  }
  {
    const auto section = [](int n) {
      return pat_section({.ts_id = kTsId,
                          .version = 1,
                          .programs = {{n + 1, 0x100 + n}},
                          .section_number = n,
                          .last_section_number = 1});
    };
    Source s;
    cases.push_back({"AbsentOnlyOnceEverySectionIsIn",
                     joined(s.send({section(0)}), s.send({section(1)}), s.send({section(0)})),
                     {kNone, kOriginal, kOriginal}});
  }
  {
    Source s;
    cases.push_back({"PmtMovesWithTheVersion",
                     joined(s.send({pat(7, 0x101)}), s.send({pat(8, 0x102)})),
                     {ours(7, 0x101), ours(8, 0x102)}});
  }
  {
    Source s;
    cases.push_back({"ListedThenDropped",
                     joined(s.send({pat(1, 0x101)}), s.send({pat(2, -1)})),
                     {ours(1, 0x101), kOriginal}});
  }
  {
    Source s;
    std::vector<TsPacket> bad = s.send({pat(7, 0x101)});
    bad[0][10] ^= 0x04;  // inside the section: its CRC no longer matches
    cases.push_back(
        {"BadCrcGivesNothing", joined(bad, s.send({pat(7, 0x101)})), {kNone, ours(7, 0x101)}});
  }
  {
    Source s;
    cases.push_back({"NextTableIgnored",
                     joined(s.send({pat(8, 0x102, false)}), s.send({pat(7, 0x101)})),
                     {kNone, ours(7, 0x101)}});
  }
  {
    Source s;
    const std::vector<TsPacket> once = s.send({pat(3, -1)});
    std::vector<TsPacket> errored = s.send({pat(3, -1)});
    errored[0][1] |= 0x80;
    cases.push_back({"RepeatsAndErrorsGiveNothing",
                     joined(once, once, errored, s.send({pat(3, -1)})),
                     {kOriginal, kNone, kNone, kOriginal}});
  }
  return cases;
}

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, TheClientsPidZero) {
  const RewriteCase& c = GetParam();
  ASSERT_EQ(c.packets.size(), c.expect.size());
  PatRewriter rewriter(kService);
  PatRewriter in_place(kService);
  int cc = 0;  // the rewriter's counter starts at 0 and steps with every packet it gives
  for (std::size_t i = 0; i < c.packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const TsPacket& in = c.packets[i];
    const Expect& e = c.expect[i];
    TsPacket out;
    out.fill(0);
    const bool given = rewriter.rewrite(in.data(), out.data());
    TsPacket same = in;
    in_place.rewrite_in_place(same.data());
    if (e.out == Out::none) {
      EXPECT_FALSE(given);
      EXPECT_EQ(packet_pid(same.data()), kNullPid);
      continue;
    }
    ASSERT_TRUE(given);
    EXPECT_EQ(same, out);
    EXPECT_EQ(out[3] & 0x0F, cc);
    cc = (cc + 1) & 0x0F;
    if (e.out == Out::original) {
      TsPacket expected = in;
      expected[3] = static_cast<uint8_t>((in[3] & 0xF0) | (out[3] & 0x0F));
      EXPECT_EQ(out, expected);
      continue;
    }
    EXPECT_EQ(out[0], 0x47);
    EXPECT_EQ(out[1], 0x40);  // unit start, PID 0
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3] & 0xF0, 0x10);  // payload only
    EXPECT_EQ(out[4], 0);            // pointer field
    const std::size_t length = 3 + ((out[6] & 0x0F) << 8 | out[7]);
    ASSERT_LE(5 + length, out.size());
    PatSection section;
    ASSERT_EQ(parse_pat(std::span<const uint8_t>(out.data() + 5, length), section),
              SectionFault::none);
    EXPECT_EQ(section.header.extension, kTsId);
    EXPECT_EQ(section.header.version, e.version);
    EXPECT_TRUE(section.header.current);
    EXPECT_EQ(section.header.section_number, 0);
    EXPECT_EQ(section.header.last_section_number, 0);
    ASSERT_EQ(section.program_count, 1);
    EXPECT_EQ(section.programs[0].program_number, kService);
    EXPECT_EQ(section.programs[0].pid, e.pmt_pid);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(5 + length), out.end(),
                            [](uint8_t b) { return b == 0xFF; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Rewrite, ::testing::ValuesIn(rewrite_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PatRewriter, OtherPidsPassUnchangedAndAResetKeepsTheCounter) {
  PatRewriter rewriter(kService);
  TsPacket video = test::ts_packet(0x100, {.cc = 5, .payload = {1, 2, 3}});
  TsPacket out;
  ASSERT_TRUE(rewriter.rewrite(video.data(), out.data()));
  EXPECT_EQ(out, video);
  rewriter.rewrite_in_place(video.data());
  EXPECT_EQ(out, video);

  const std::vector<TsPacket> first = packetize(kPatPid, {pat(1, 0x101)}, 0);
  ASSERT_TRUE(rewriter.rewrite(first[0].data(), out.data()));
  EXPECT_EQ(out[3] & 0x0F, 0);
  rewriter.reset();
  // Another stream, its counter anywhere: ours goes on.
  const std::vector<TsPacket> second = packetize(kPatPid, {pat(5, 0x105)}, 9);
  ASSERT_TRUE(rewriter.rewrite(second[0].data(), out.data()));
  EXPECT_EQ(out[3] & 0x0F, 1);
}

// A driver that does not cut its deliveries at packet boundaries: a stream
// of PATs and data packets whose payload is all zeros, so that a window read
// anywhere in it reads PID 0, cut at odd places. Only the PAT packets that
// lie whole in one delivery, beside another packet's start there, are
// rewritten; every other byte reaches the client as it came.
TEST(RewritePatPackets, DeliveriesNotCutAtPacketBoundaries) {
  constexpr int kCycle = 7;  // a PAT, then six data packets
  constexpr int kCycles = 60;
  std::vector<TsPacket> stream;
  Source source;
  for (int c = 0; c < kCycles; ++c) {
    const std::vector<TsPacket> p = source.send({pat(3, 0x101)});
    stream.insert(stream.end(), p.begin(), p.end());
    for (int d = 0; d < kCycle - 1; ++d) {
      stream.push_back(test::ts_packet(0x100, {.cc = c * kCycle + d, .payload = Bytes(184, 0)}));
    }
  }
  Bytes bytes;
  for (const TsPacket& p : stream) bytes.insert(bytes.end(), p.begin(), p.end());
  const Bytes original = bytes;

  const int cuts[] = {1000, 333, 188, 2000, 97, 564, 1, 187, 189, 1316};
  PatRewriter rewriter(kService);
  std::vector<bool> expect_ours(stream.size(), false);
  std::size_t at = 0;
  for (int i = 0; at < bytes.size(); ++i) {
    const std::size_t size =
        std::min(bytes.size() - at, static_cast<std::size_t>(cuts[i % std::size(cuts)]));
    // Packets whose start lies in this delivery, and which of them are whole.
    const std::size_t first = (at + kPacketBytes - 1) / kPacketBytes;
    std::size_t starts = 0;
    for (std::size_t k = first; k * kPacketBytes < at + size; ++k) ++starts;
    for (std::size_t k = first; (k + 1) * kPacketBytes <= at + size; ++k) {
      if (k % kCycle == 0 && starts >= 2) expect_ours[k] = true;
    }
    rewrite_pat_packets(rewriter, bytes.data() + at, static_cast<int32_t>(size));
    at += size;
  }

  int rewritten = 0;
  for (std::size_t k = 0; k < stream.size(); ++k) {
    SCOPED_TRACE("packet " + std::to_string(k));
    const auto begin = static_cast<std::ptrdiff_t>(k * kPacketBytes);
    const Bytes in(original.begin() + begin, original.begin() + begin + kPacketBytes);
    const Bytes out(bytes.begin() + begin, bytes.begin() + begin + kPacketBytes);
    if (!expect_ours[k]) {
      EXPECT_EQ(out, in);
      continue;
    }
    ++rewritten;
    PatSection section;
    const std::size_t length = 3 + ((out[6] & 0x0F) << 8 | out[7]);
    ASSERT_EQ(parse_pat(std::span<const uint8_t>(out.data() + 5, length), section),
              SectionFault::none);
    ASSERT_EQ(section.program_count, 1);
    EXPECT_EQ(section.programs[0].program_number, kService);
  }
  // Most PATs lie whole in a delivery.
  EXPECT_GT(rewritten, kCycles / 2);
}

// A viewer of one programme has a rewriter of its own, fed the original PID 0
// packets in order: each gets a PAT of its programme alone, with a correct
// CRC and a counter of its own from 0, whatever the original's counter and
// whatever the other viewers get.
TEST(PatRewriter, OnePerViewerEachListsItsOwnProgramme) {
  const std::vector<int> services = {1, 2, 3};
  std::vector<PatRewriter> viewers(services.begin(), services.end());
  // The original: three programmes after the network entry, spanning two
  // packets in one version, then a new version that moves programme 2's map;
  // its counter starts at 9.
  PatFields v0{
      .ts_id = kTsId, .version = 4, .programs = {{0, 0x10}, {1, 4096}, {2, 4097}, {3, 4098}}};
  PatFields v1 = v0;
  v1.version = 5;
  v1.programs[2].second = 4200;
  Source source{.cc = 9};
  std::vector<TsPacket> stream;
  for (int round = 0; round < 20; ++round) {
    const std::vector<TsPacket> p = source.send({pat_section(round < 10 ? v0 : v1)});
    stream.insert(stream.end(), p.begin(), p.end());
  }
  std::vector<int> counters(services.size(), 0);
  for (std::size_t k = 0; k < stream.size(); ++k) {
    for (std::size_t v = 0; v < viewers.size(); ++v) {
      SCOPED_TRACE("packet " + std::to_string(k) + ", viewer of " + std::to_string(services[v]));
      TsPacket out;
      ASSERT_TRUE(viewers[v].rewrite(stream[k].data(), out.data()));
      EXPECT_EQ(packet_pid(out.data()), kPatPid);
      EXPECT_EQ(out[3] & 0x0F, counters[v]);
      counters[v] = (counters[v] + 1) & 0x0F;
      PatSection section;
      const std::size_t length = 3 + ((out[6] & 0x0F) << 8 | out[7]);
      ASSERT_EQ(parse_pat(std::span<const uint8_t>(out.data() + 5, length), section),
                SectionFault::none);  // the CRC among the checks
      ASSERT_EQ(section.program_count, 1);
      EXPECT_EQ(section.programs[0].program_number, services[v]);
      const bool moved = k >= 10 && services[v] == 2;
      EXPECT_EQ(section.programs[0].pid, moved ? 4200 : 4095 + services[v]);
      EXPECT_EQ(section.header.version, k < 10 ? 4 : 5);
      EXPECT_EQ(section.header.extension, kTsId);
    }
  }
}

TEST(PatRewriter, NullPacket) {
  TsPacket p;
  p.fill(0);
  write_null_packet(p.data());
  EXPECT_EQ(p[0], 0x47);
  EXPECT_EQ(packet_pid(p.data()), kNullPid);
  EXPECT_EQ(p[3], 0x10);
  EXPECT_TRUE(std::all_of(p.begin() + 4, p.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace tesmira
