// Cost of one 7-packet delivery through the intake, with a client (stored
// and checked) and without one (checked only).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "intake/classic_sink.h"
#include "intake/counters.h"
#include "intake/delivery.h"
#include "intake/in_buffer.h"
#include "intake/ts_check.h"
#include "server/net_settings.h"
#include "stream_mix.h"

namespace {

constexpr int32_t kDeliveryBytes = 7 * tesmira::bench::kMixPacketBytes;
// The program's defaults: the input buffer, and the fill at which the server
// takes a batch early.
constexpr int32_t kCapacity = tesmira::kDefaultInBufferSize;
const int32_t kBatchBytes = tesmira::NetSettings{}.max_buffer_size;

void deliveries(benchmark::State& state, bool client) {
  tesmira::bench::discard_log();
  const std::vector<uint8_t> stream = tesmira::bench::stream_mix();
  const std::size_t count = stream.size() / kDeliveryBytes;
  tesmira::InBuffer buffer;
  if (!tesmira::in_buffer_create(buffer, kCapacity)) {
    state.SkipWithError("no input buffer");
    return;
  }
  // Touch the storage once so page faults stay out of the figures.
  std::memset(buffer.in_buffer.get(), 0, kCapacity);
  auto checker = std::make_unique<tesmira::PacketChecker>();
  checker->lock.create();
  tesmira::StreamCounters counters;
  tesmira::ClassicSink sink(buffer, counters);
  tesmira::StreamSinks sinks;
  sinks.add(&sink);
  buffer.client_connected.store(client ? 1 : 0);

  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    tesmira::deliver_ts(sinks, *checker, counters, stream.data() + i * kDeliveryBytes,
                        kDeliveryBytes);
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    tesmira::deliver_ts(sinks, *checker, counters, stream.data() + next * kDeliveryBytes,
                        kDeliveryBytes);
    if (++next == count) next = 0;
    if (buffer.fill.load(std::memory_order_relaxed) >= kBatchBytes) {
      // What the server does when it takes a batch (without its copy).
      buffer.buffer_mutex.lock();
      buffer.fill.store(0, std::memory_order_relaxed);
      buffer.buffer_mutex.unlock();
    }
  }
  if (counters.discontinuities.load() != 0) state.SkipWithError("the mix has breaks");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDeliveryBytes);
}

void BM_OnTsDataWithClient(benchmark::State& state) { deliveries(state, true); }
BENCHMARK(BM_OnTsDataWithClient);

void BM_OnTsDataWithoutClient(benchmark::State& state) { deliveries(state, false); }
BENCHMARK(BM_OnTsDataWithoutClient);

// The copy alone: memcpy of one delivery into a large buffer, as stored.
void BM_MemcpyDelivery(benchmark::State& state) {
  const std::vector<uint8_t> stream = tesmira::bench::stream_mix();
  const std::size_t count = stream.size() / kDeliveryBytes;
  std::vector<uint8_t> target(kBatchBytes + kDeliveryBytes);
  std::size_t next = 0;
  std::size_t fill = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::memcpy(target.data() + fill, stream.data() + next * kDeliveryBytes, kDeliveryBytes);
    fill += kDeliveryBytes;
    if (fill >= kBatchBytes) fill = 0;
    if (++next == count) next = 0;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(target.data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDeliveryBytes);
}
BENCHMARK(BM_MemcpyDelivery);

}  // namespace

BENCHMARK_MAIN();
