// Cost of the packet checker per packet on a realistic mix, against a plain
// copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "intake/counters.h"
#include "intake/ts_check.h"
#include "stream_mix.h"

namespace {

using tesmira::bench::kMixPacketBytes;

using Stream = std::vector<uint8_t> (*)();

void check_packets(benchmark::State& state, Stream make) {
  tesmira::bench::discard_log();
  const std::vector<uint8_t> stream = make();
  const std::size_t packets = stream.size() / kMixPacketBytes;
  auto assembly = std::make_unique<tesmira::PidAssembly>();
  tesmira::StreamCounters counters;
  // Once through, so every PID is followed before timing starts.
  for (std::size_t i = 0; i < packets; ++i) {
    tesmira::ts_check_packet(*assembly, counters, stream.data() + i * kMixPacketBytes);
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (std::size_t i = 0; i < packets; ++i) {
      tesmira::ts_check_packet(*assembly, counters, stream.data() + i * kMixPacketBytes);
    }
    benchmark::ClobberMemory();
  }
  if (counters.discontinuities.load() != 0) state.SkipWithError("the mix has breaks");
  const auto total = static_cast<double>(state.iterations() * packets);
  state.counters["ns_per_packet"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// The same bytes copied with memcpy, one packet at a time.
void copy_packets(benchmark::State& state, Stream make) {
  const std::vector<uint8_t> stream = make();
  const std::size_t packets = stream.size() / kMixPacketBytes;
  std::vector<uint8_t> copy(stream.size());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (std::size_t i = 0; i < packets; ++i) {
      std::memcpy(copy.data() + i * kMixPacketBytes, stream.data() + i * kMixPacketBytes,
                  kMixPacketBytes);
    }
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  const auto total = static_cast<double>(state.iterations() * packets);
  state.counters["ns_per_packet"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_TsCheckPacket(benchmark::State& state) { check_packets(state, tesmira::bench::stream_mix); }
BENCHMARK(BM_TsCheckPacket);
void BM_MemcpyPackets(benchmark::State& state) { copy_packets(state, tesmira::bench::stream_mix); }
BENCHMARK(BM_MemcpyPackets);

// Every PID of a full transponder, each record in turn.
void BM_TsCheckPacketAllPids(benchmark::State& state) {
  check_packets(state, tesmira::bench::full_transponder);
}
BENCHMARK(BM_TsCheckPacketAllPids);
void BM_MemcpyPacketsAllPids(benchmark::State& state) {
  copy_packets(state, tesmira::bench::full_transponder);
}
BENCHMARK(BM_MemcpyPacketsAllPids);

}  // namespace

BENCHMARK_MAIN();
