// Cost of the table path: the CRC of a longest PSI section, the PAT
// rewriter on the stream path (on PAT packets and on the packets of other
// PIDs it lets through), and the service follower on tables that repeat
// unchanged, which is what it sees almost all the time.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "intake/pat_rewriter.h"
#include "intake/ts_check.h"
#include "psi/crc32.h"
#include "psi/psi_tables.h"
#include "tuner/service_follower.h"

namespace {

using tesmira::kPacketBytes;
using Packet = std::array<uint8_t, kPacketBytes>;

constexpr int32_t kService = 0x880;
constexpr int32_t kPmtPid = 0x101;

// One whole section around `body`: header, body, CRC.
std::vector<uint8_t> section(uint8_t table_id, int extension, const std::vector<uint8_t>& body) {
  const std::size_t length = 5 + body.size() + 4;
  std::vector<uint8_t> s;
  s.reserve(3 + length);
  for (const int b :
       {int{table_id}, static_cast<int>(0xB0 | length >> 8), static_cast<int>(length & 0xFF),
        extension >> 8, extension & 0xFF, 0xC1, 0, 0}) {
    s.push_back(static_cast<uint8_t>(b));
  }
  for (const uint8_t b : body) s.push_back(b);
  const uint32_t crc = tesmira::section_crc32(s);
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return s;
}

// 16 packets of `pid`, counters 0 to 15, each carrying `s` from its start.
std::vector<Packet> cycle(int pid, const std::vector<uint8_t>& s) {
  std::vector<Packet> packets(16);
  for (int cc = 0; cc < 16; ++cc) {
    Packet& p = packets[static_cast<std::size_t>(cc)];
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | cc);
    p[4] = 0;
    std::memcpy(p.data() + 5, s.data(), s.size());
  }
  return packets;
}

// A PAT of 20 services, the network entry and the one followed.
std::vector<Packet> pat_packets() {
  std::vector<uint8_t> body = {0, 0, 0xE0, 0x10};
  for (int i = 1; i <= 20; ++i) {
    const int program = i == 7 ? kService : i;
    const int pid = i == 7 ? kPmtPid : 0x200 + i;
    for (const int b : {program >> 8, program & 0xFF, 0xE0 | pid >> 8, pid & 0xFF}) {
      body.push_back(static_cast<uint8_t>(b));
    }
  }
  return cycle(tesmira::kPatPid, section(tesmira::kPatTableId, 1, body));
}

// The service's map: PCR on the video, video, two audios, subtitles.
std::vector<Packet> pmt_packets() {
  std::vector<uint8_t> body = {0xE1, 0x00, 0xF0, 0x00};
  const int streams[][2] = {{0x1B, 0x100}, {0x03, 0x111}, {0x03, 0x112}, {0x06, 0x113}};
  for (const auto& [type, pid] : streams) {
    for (const int b : {type, 0xE0 | pid >> 8, pid & 0xFF, 0xF0, 0x00}) {
      body.push_back(static_cast<uint8_t>(b));
    }
  }
  return cycle(kPmtPid, section(tesmira::kPmtTableId, kService, body));
}

void per_packet(benchmark::State& state, std::size_t packets) {
  const auto total = static_cast<double>(state.iterations() * packets);
  state.counters["ns_per_packet"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SectionCrcLongestPsi(benchmark::State& state) {
  std::vector<uint8_t> data(tesmira::kPsiMaxSectionLength + 3 - 4);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(tesmira::section_crc32(data));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SectionCrcLongestPsi);

void BM_PatRewriterPatPackets(benchmark::State& state) {
  const std::vector<Packet> packets = pat_packets();
  tesmira::PatRewriter rewriter(kService);
  Packet out;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const Packet& p : packets)
      benchmark::DoNotOptimize(rewriter.rewrite(p.data(), out.data()));
    benchmark::ClobberMemory();
  }
  per_packet(state, packets.size());
}
BENCHMARK(BM_PatRewriterPatPackets);

void BM_PatRewriterOtherPids(benchmark::State& state) {
  std::vector<Packet> packets = pmt_packets();
  tesmira::PatRewriter rewriter(kService);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (Packet& p : packets) rewriter.rewrite_in_place(p.data());
    benchmark::ClobberMemory();
  }
  per_packet(state, packets.size());
}
BENCHMARK(BM_PatRewriterOtherPids);

void BM_ServiceFollowerRepeats(benchmark::State& state) {
  std::vector<Packet> packets = pat_packets();
  const std::vector<Packet> pmt = pmt_packets();
  packets.insert(packets.end(), pmt.begin(), pmt.end());
  tesmira::ServiceFollower follower(kService);
  follower.restart(0);
  for (const Packet& p : packets) follower.take_packet(p.data(), 1);
  if (follower.stage() != tesmira::ServiceStage::following) state.SkipWithError("not following");
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const Packet& p : packets) benchmark::DoNotOptimize(follower.take_packet(p.data(), 1));
  }
  per_packet(state, packets.size());
}
BENCHMARK(BM_ServiceFollowerRepeats);

}  // namespace

BENCHMARK_MAIN();
