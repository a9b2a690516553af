#include "intake/stream_sinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/classic_sink.h"
#include "intake/counters.h"
#include "intake/delivery.h"
#include "intake/in_buffer.h"
#include "intake/ts_check.h"
#include "log/log_capture.h"
#include "packet_builder.h"
#include "psi_builder.h"

namespace tesmira {
namespace {

using test::join;
using test::unit_start;

// Keeps every delivery it is handed, and says in `order` when it was.
class Recorder final : public StreamSink {
 public:
  Recorder(std::string name, std::string& order) : name_(std::move(name)), order_(order) {}
  void take(const uint8_t* data, int32_t count) override {
    taken.emplace_back(data, data + count);
    order_ += name_;
  }
  SinkFigures sink_figures() const override { return {"recorder", taken.size()}; }
  std::vector<std::vector<uint8_t>> taken;

 private:
  std::string name_;
  std::string& order_;
};

TEST(StreamSinks, HandsEachDeliveryToEverySinkInTheOrderAdded) {
  std::string order;
  Recorder a("a", order);
  Recorder b("b", order);
  StreamSinks sinks;
  ASSERT_TRUE(sinks.add(&a));
  ASSERT_TRUE(sinks.add(&b));
  const std::vector<uint8_t> one = join({unit_start(1, 0)});
  sinks.hand(one.data(), static_cast<int32_t>(one.size()));
  sinks.hand(one.data(), 0);
  sinks.hand(nullptr, 188);
  sinks.hand(one.data(), -188);
  sinks.hand(one.data(), 100);
  EXPECT_EQ(order, "abab");
  ASSERT_EQ(a.taken.size(), 2U);
  EXPECT_EQ(a.taken[0], one);
  EXPECT_EQ(a.taken[1], std::vector<uint8_t>(one.begin(), one.begin() + 100));
  EXPECT_EQ(b.taken, a.taken);
  const std::vector<SinkFigures> figures = sinks.figures();
  ASSERT_EQ(figures.size(), 2U);
  EXPECT_EQ(figures[1].consumers, 2U);
}

// The classic sink counts its one client while it is connected.
TEST(StreamSinks, TheClassicSinkServesItsClientWhileConnected) {
  InBuffer buffer;
  StreamCounters counters;
  ClassicSink classic(buffer, counters);
  EXPECT_STREQ(classic.sink_figures().name, "classic");
  EXPECT_EQ(classic.sink_figures().consumers, 0U);
  buffer.client_connected.store(1);
  EXPECT_EQ(classic.sink_figures().consumers, 1U);
}

TEST(StreamSinks, RefusesANullSinkAndOneTooMany) {
  std::string order;
  std::vector<Recorder> recorders;
  recorders.reserve(kMaxStreamSinks + 1);
  StreamSinks sinks;
  EXPECT_FALSE(sinks.add(nullptr));
  for (size_t i = 0; i <= kMaxStreamSinks; ++i) {
    recorders.emplace_back(std::to_string(i), order);
    EXPECT_EQ(sinks.add(&recorders.back()), i < kMaxStreamSinks) << i;
  }
  const std::vector<uint8_t> one = join({unit_start(1, 0)});
  sinks.hand(one.data(), static_cast<int32_t>(one.size()));
  EXPECT_EQ(order, "0123");
  EXPECT_TRUE(recorders.back().taken.empty());
}

// The classic client's sink stores what the input buffer stored before there
// were other sinks, whatever it makes of a delivery: another sink after it
// still gets every delivery as it came, the PAT unrewritten, and the packet
// checker counts it once.
TEST(StreamSinks, TheClassicSinkStoresAsBeforeAndTheNextGetsEveryDelivery) {
  const test::Bytes two = test::pat_section({.programs = {{1, 4096}, {2, 4097}}});
  const test::TsPacket pat = test::packetize(0, {two})[0];
  const std::vector<uint8_t> pat_packet(pat.begin(), pat.end());
  const std::vector<uint8_t> video = join({unit_start(256, 0), unit_start(256, 1)});
  std::vector<test::Packet> twenty;
  twenty.reserve(20);
  for (int i = 0; i < 20; ++i) twenty.push_back(unit_start(300, i % 16));
  const std::vector<uint8_t> big = join(twenty);
  struct Case {
    const char* what;
    bool client;
    int32_t capacity;
    bool service;  // the PAT rewritten to service 1
    std::vector<std::vector<uint8_t>> deliveries;
    int32_t stored;    // what the classic sink holds after them
    uint64_t dropped;  // deliveries it counted as dropped
  };
  const std::vector<Case> cases = {
      {"a client, room for all", true, 100000, false, {video, pat_packet}, 3 * kPacketBytes, 0},
      {"no client: nothing stored or dropped", false, 100000, false, {video, big}, 0, 0},
      {"a client, no room for the big one",
       true,
       10 * kPacketBytes,
       false,
       {video, big, video},
       4 * kPacketBytes,
       1},
      {"a trailing fragment is stored",
       true,
       100000,
       false,
       {std::vector<uint8_t>(video.begin(), video.begin() + 200)},
       200,
       0},
      {"a service: the classic copy alone rewritten",
       true,
       100000,
       true,
       {pat_packet, video},
       3 * kPacketBytes,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture log;
    InBuffer buffer;
    ASSERT_TRUE(in_buffer_create(buffer, c.capacity));
    buffer.client_connected.store(c.client ? 1 : 0);
    StreamCounters counters;
    auto checker = std::make_unique<PacketChecker>();
    ASSERT_TRUE(checker->lock.create());
    ClassicSink classic(buffer, counters);
    if (c.service) classic.rewrite_pat_for(1);
    std::string order;
    Recorder next("n", order);
    StreamSinks sinks;
    ASSERT_TRUE(sinks.add(&classic));
    ASSERT_TRUE(sinks.add(&next));
    std::vector<uint8_t> everything;
    for (const std::vector<uint8_t>& d : c.deliveries) {
      deliver_ts(sinks, *checker, counters, d.data(), static_cast<int32_t>(d.size()));
      everything.insert(everything.end(), d.begin(), d.end());
    }
    EXPECT_EQ(next.taken, c.deliveries);
    EXPECT_EQ(buffer.fill.load(), c.stored);
    EXPECT_EQ(counters.deliveries_dropped.load(), c.dropped);
    uint64_t whole_packets = 0;
    for (const std::vector<uint8_t>& d : c.deliveries) whole_packets += d.size() / kPacketBytes;
    EXPECT_EQ(counters.bytes_in.load(), whole_packets * (kPacketBytes - 5)) << "checked once";
    if (c.service) {
      const test::Bytes one = test::pat_section({.programs = {{1, 4096}}});
      EXPECT_TRUE(std::equal(one.begin(), one.end(), buffer.in_buffer.get() + 5));
    } else if (c.stored == static_cast<int32_t>(everything.size())) {
      EXPECT_TRUE(std::equal(everything.begin(), everything.end(), buffer.in_buffer.get()));
    }
  }
}

}  // namespace
}  // namespace tesmira
