#include "intake/in_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "intake/classic_sink.h"
#include "intake/counters.h"
#include "intake/delivery.h"
#include "intake/stream_sinks.h"
#include "intake/ts_check.h"
#include "log/log_capture.h"
#include "packet_builder.h"
#include "psi_builder.h"

namespace tesmira {
namespace {

using test::continuation;
using test::join;
using test::unit_start;
using ::testing::IsEmpty;
using testing::LogCapture;

// A local input buffer with its classic sink, checker and counters.
struct Intake {
  InBuffer buffer;
  std::unique_ptr<PacketChecker> checker = std::make_unique<PacketChecker>();
  StreamCounters counters;
  ClassicSink sink{buffer, counters};
  StreamSinks sinks;
  LogCapture log;

  explicit Intake(int32_t capacity, bool client = true) {
    EXPECT_TRUE(in_buffer_create(buffer, capacity));
    buffer.client_connected.store(client ? 1 : 0);
    EXPECT_TRUE(sinks.add(&sink));
  }
  void deliver(const std::vector<uint8_t>& bytes) {
    deliver_ts(sinks, *checker, counters, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  int32_t fill() const { return buffer.fill.load(); }
  uint64_t bytes_in() const { return counters.bytes_in.load(); }
  bool followed(int pid) const { return checker->assembly.records[pid].next_cc != kCounterAfresh; }
};

// Two unit starts (183 bytes each) on PIDs 1 and 2.
std::vector<uint8_t> two_packets() { return join({unit_start(1, 0), unit_start(2, 0)}); }

// With a service, the client's copy of a delivery gets the rewritten PAT;
// the packet checker and the driver's bytes see the original.
TEST(DeliverTs, TheStoredCopyGetsTheRewrittenPat) {
  Intake in(100000);
  in.sink.rewrite_pat_for(1);
  const test::Bytes two = test::pat_section({.programs = {{1, 4096}, {2, 4097}}});
  const test::Bytes one = test::pat_section({.programs = {{1, 4096}}});
  const test::TsPacket original = test::packetize(0, {two})[0];
  std::vector<uint8_t> delivery(original.begin(), original.end());
  const std::vector<uint8_t> other = join({unit_start(256, 0)});
  delivery.insert(delivery.end(), other.begin(), other.end());
  const std::vector<uint8_t> sent = delivery;
  in.deliver(delivery);
  EXPECT_EQ(delivery, sent);
  ASSERT_EQ(in.fill(), 2 * kPacketBytes);
  const uint8_t* stored = in.buffer.in_buffer.get();
  EXPECT_TRUE(std::equal(one.begin(), one.end(), stored + 5)) << "a PAT of service 1 alone";
  EXPECT_TRUE(std::equal(other.begin(), other.end(), stored + kPacketBytes));
  EXPECT_TRUE(in.followed(0));
  EXPECT_EQ(in.bytes_in(), 2U * 183U);
}

TEST(InBufferInit, SetsCapacityAndEmptyFill) {
  InBuffer b;
  ASSERT_TRUE(in_buffer_create(b, 1000));
  EXPECT_EQ(b.buffer_capacity, 1000);
  EXPECT_NE(b.in_buffer, nullptr);
  EXPECT_EQ(b.fill.load(), 0);
  EXPECT_TRUE(b.buffer_mutex.created());
}

TEST(InBufferInit, NegativeSizeIsZero) {
  InBuffer b;
  ASSERT_TRUE(in_buffer_create(b, -5));
  EXPECT_EQ(b.buffer_capacity, 0);
  EXPECT_EQ(b.in_buffer, nullptr);
  EXPECT_TRUE(b.buffer_mutex.created());
}

// ---- Which deliveries are stored.

struct FitCase {
  const char* name;
  int32_t capacity;
  std::vector<int32_t> deliveries;  // byte counts, in order
  int32_t fill;
  // Counted as dropped: deliveries, their bytes, and those larger than the buffer.
  uint64_t dropped = 0;
  uint64_t dropped_bytes = 0;
  uint64_t oversized = 0;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, StoresWholeDeliveriesBelowCapacityAndCountsTheRest) {
  const FitCase& c = GetParam();
  Intake in(c.capacity);
  std::vector<uint8_t> expected;
  uint8_t next = 1;
  for (int32_t count : c.deliveries) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    for (uint8_t& b : bytes) b = next++;
    const int32_t before = in.fill();
    in.deliver(bytes);
    if (in.fill() != before) expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_EQ(in.fill(), c.fill);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.fill));
  if (!expected.empty()) {
    EXPECT_EQ(std::memcmp(in.buffer.in_buffer.get(), expected.data(), expected.size()), 0);
  }
  EXPECT_EQ(in.counters.deliveries_dropped.load(), c.dropped);
  EXPECT_EQ(in.counters.bytes_dropped.load(), c.dropped_bytes);
  EXPECT_EQ(in.counters.deliveries_dropped_oversized.load(), c.oversized);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fit,
    ::testing::Values(FitCase{"ReachingCapacityIsDropped", 376, {376}, 0, 1, 376, 1},
                      FitCase{"CapacityLessOneIsStored", 377, {376}, 376},
                      FitCase{"SecondReachingCapacityIsDropped", 752, {376, 376}, 376, 1, 376, 0},
                      FitCase{"SecondToCapacityLessOne", 753, {376, 376}, 752},
                      FitCase{"SmallerAfterADropStillFits", 600, {376, 376, 188}, 564, 1, 376, 0},
                      FitCase{"LargerThanTheBufferIsDropped", 1000, {188, 5000}, 188, 1, 5000, 1},
                      FitCase{"ZeroCapacityStoresNothing", 0, {188, 1}, 0, 2, 189, 2},
                      FitCase{"NegativeCapacityStoresNothing", -1, {188}, 0, 1, 188, 1},
                      FitCase{"ZeroBytesStoreNothing", 1000, {0, 0}, 0}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

TEST(Deliver, WithoutClientNothingIsStoredButPacketsAreChecked) {
  Intake in(100000, false);
  in.deliver(two_packets());
  in.deliver(join({continuation(1, 1), continuation(1, 3)}));
  EXPECT_EQ(in.fill(), 0);
  EXPECT_EQ(in.bytes_in(), 183U + 183U + 184U);
  EXPECT_EQ(in.counters.discontinuities.load(), 1U);
  // Nothing is dropped for a client that is not there.
  EXPECT_EQ(in.counters.deliveries_dropped.load(), 0U);
}

TEST(Deliver, DroppedDeliveryIsStillChecked) {
  Intake in(376);
  in.deliver(two_packets());
  EXPECT_EQ(in.fill(), 0);
  EXPECT_EQ(in.bytes_in(), 366U);
}

TEST(Deliver, ThreeHundredSeventySixBytesAreTwoPackets) {
  Intake in(100000);
  in.deliver(two_packets());
  EXPECT_EQ(in.fill(), 376);
  EXPECT_TRUE(in.followed(1));
  EXPECT_TRUE(in.followed(2));
  EXPECT_EQ(in.bytes_in(), 366U);
}

TEST(Deliver, ZeroBytesCheckNothing) {
  Intake in(100000);
  const std::vector<uint8_t> bytes = two_packets();
  deliver_ts(in.sinks, *in.checker, in.counters, bytes.data(), 0);
  EXPECT_EQ(in.fill(), 0);
  EXPECT_FALSE(in.followed(1));
  EXPECT_EQ(in.bytes_in(), 0U);
}

// A negative count, or a positive one without bytes behind it, is ignored.
TEST(Deliver, DeliveriesThatCannotBeReadAreIgnored) {
  const std::vector<uint8_t> bytes = two_packets();
  struct Case {
    const uint8_t* data;
    int32_t count;
  };
  for (const Case c :
       {Case{bytes.data(), -1}, Case{bytes.data(), -188}, Case{bytes.data(), INT32_MIN},
        Case{nullptr, 376}, Case{nullptr, 1}, Case{nullptr, INT32_MAX}}) {
    SCOPED_TRACE(c.count);
    Intake in(100000);
    deliver_ts(in.sinks, *in.checker, in.counters, c.data, c.count);
    EXPECT_EQ(in.fill(), 0);
    EXPECT_FALSE(in.followed(1));
    EXPECT_EQ(in.bytes_in(), 0U);
  }
}

// A trailing fragment is stored with its delivery, never checked, and never
// read past: the bytes come from an allocation of exactly their size.
TEST(Deliver, TrailingFragmentIsStoredButNotChecked) {
  for (int32_t count : {200, 187, 375}) {
    Intake in(100000);
    std::vector<uint8_t> whole = join({unit_start(1, 0), unit_start(2, 0)});
    auto exact = std::make_unique<uint8_t[]>(static_cast<std::size_t>(count));
    std::memcpy(exact.get(), whole.data(), static_cast<std::size_t>(count));
    deliver_ts(in.sinks, *in.checker, in.counters, exact.get(), count);
    EXPECT_EQ(in.fill(), count);
    EXPECT_EQ(std::memcmp(in.buffer.in_buffer.get(), exact.get(), static_cast<std::size_t>(count)),
              0);
    EXPECT_EQ(in.bytes_in(), static_cast<uint32_t>(count / 188 * 183)) << count;
    EXPECT_EQ(in.followed(1), count >= 188) << count;
    EXPECT_FALSE(in.followed(2)) << count;
  }
}

TEST(Deliver, BreaksAcrossDeliveriesAreLogged) {
  Intake in(100000);
  in.deliver(join({continuation(7, 3), continuation(7, 4)}));
  in.deliver(join({continuation(7, 6)}));
  EXPECT_EQ(in.log.messages(),
            std::vector<std::string>{"ts: discontinuity (pid = 7, cc = 6, must be 5)"});
}

TEST(Deliver, QuietWhenNothingBreaks) {
  Intake in(100);
  in.deliver(two_packets());
  EXPECT_THAT(in.log.messages(), IsEmpty());
}

}  // namespace
}  // namespace tesmira
