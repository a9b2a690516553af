// Producers delivering from their own threads while a consumer takes batches
// and drops and re-accepts its client, as the server does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "intake/classic_sink.h"
#include "intake/counters.h"
#include "intake/delivery.h"
#include "intake/in_buffer.h"
#include "intake/ts_check.h"
#include "log/log.h"
#include "log/log_capture.h"
#include "packet_builder.h"

namespace tesmira {
namespace {

constexpr int kPacketsPerDelivery = 7;
constexpr int kDeliveryBytes = kPacketsPerDelivery * 188;
constexpr int kDeliveriesPerProducer = 4000;

// A delivery of unit starts on the producer's PID, each carrying the
// producer's number and the delivery's sequence number after the pointer field.
std::vector<uint8_t> delivery(int producer, uint32_t sequence, int& cc) {
  std::vector<test::Packet> packets;
  for (int i = 0; i < kPacketsPerDelivery; ++i) {
    test::Packet p = test::unit_start(0x200 + producer, cc);
    cc = (cc + 1) & 15;
    p[5] = static_cast<uint8_t>(producer);
    std::memcpy(&p[6], &sequence, sizeof sequence);
    packets.push_back(p);
  }
  return test::join(packets);
}

struct Seen {
  std::vector<int64_t> last = std::vector<int64_t>(2, -1);  // per producer
  int64_t deliveries = 0;
};

// Checks that a batch holds whole deliveries, each in order after the last.
void check_batch(const std::vector<uint8_t>& batch, Seen& seen) {
  ASSERT_EQ(batch.size() % kDeliveryBytes, 0U);
  for (std::size_t at = 0; at < batch.size(); at += kDeliveryBytes) {
    const int producer = batch[at + 5];
    ASSERT_GE(producer, 0);
    ASSERT_LT(producer, 2);
    uint32_t sequence = 0;
    std::memcpy(&sequence, &batch[at + 6], sizeof sequence);
    for (std::size_t i = 1; i < kPacketsPerDelivery; ++i) {
      uint32_t inner = 0;
      std::memcpy(&inner, &batch[at + i * 188 + 6], sizeof inner);
      ASSERT_EQ(inner, sequence) << "delivery stored in part";
      ASSERT_EQ(batch[at + i * 188 + 5], producer);
    }
    ASSERT_GT(static_cast<int64_t>(sequence), seen.last[producer]);
    seen.last[producer] = sequence;
    ++seen.deliveries;
  }
}

void run(int producers) {
  testing::LogCapture log;
  ASSERT_TRUE(log_create_mutex());
  InBuffer buffer;
  ASSERT_TRUE(in_buffer_create(buffer, 16 * kDeliveryBytes + 1));
  auto checker = std::make_unique<PacketChecker>();
  ASSERT_TRUE(checker->lock.create());
  StreamCounters counters;
  ClassicSink sink(buffer, counters);
  StreamSinks sinks;
  ASSERT_TRUE(sinks.add(&sink));
  buffer.client_connected.store(1);

  std::atomic<int> running{producers};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(producers));
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      int cc = 0;
      for (uint32_t s = 0; s < kDeliveriesPerProducer; ++s) {
        const std::vector<uint8_t> bytes = delivery(p, s, cc);
        deliver_ts(sinks, *checker, counters, bytes.data(), kDeliveryBytes);
      }
      running.fetch_sub(1);
    });
  }

  Seen seen;
  std::vector<uint8_t> batch;
  int batches = 0;
  bool more = true;
  while (more) {
    more = running.load() > 0;  // one last take after the producers are done
    bool dropped = false;
    batch.clear();
    buffer.buffer_mutex.lock();
    const int32_t fill = buffer.fill.load();
    batch.assign(buffer.in_buffer.get(), buffer.in_buffer.get() + fill);
    buffer.fill.store(0);
    // Now and then drop the client, as a failed send does.
    if (fill > 0 && ++batches % 5 == 0) {
      buffer.client_connected.store(0);
      dropped = true;
    }
    buffer.buffer_mutex.unlock();
    check_batch(batch, seen);
    if (dropped) {
      std::this_thread::yield();
      buffer.buffer_mutex.lock();
      const int32_t after_drop = buffer.fill.load();
      buffer.buffer_mutex.unlock();
      EXPECT_EQ(after_drop, 0) << "a delivery landed after the drop";
      buffer.client_connected.store(1);
    }
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();

  EXPECT_GT(seen.deliveries, 0);
  // A small buffer drops some; each is counted whole, never also stored.
  const uint64_t dropped = counters.deliveries_dropped.load();
  EXPECT_EQ(counters.bytes_dropped.load(), dropped * kDeliveryBytes);
  EXPECT_LE(static_cast<uint64_t>(seen.deliveries) + dropped,
            static_cast<uint64_t>(producers) * kDeliveriesPerProducer);
  EXPECT_EQ(counters.discontinuities.load(), 0U);
  EXPECT_EQ(counters.bytes_in.load(),
            static_cast<uint64_t>(producers * kDeliveriesPerProducer * kPacketsPerDelivery * 183));
}

TEST(Concurrency, OneProducerAndConsumer) { run(1); }

TEST(Concurrency, TwoProducersAndConsumer) { run(2); }

}  // namespace
}  // namespace tesmira
