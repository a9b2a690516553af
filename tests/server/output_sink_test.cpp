#include "server/output_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "log/log_capture.h"
#include "udp_receiver.h"

namespace tesmira {
namespace {

constexpr size_t kPacket = 188;

// Packet k of `pid`: its fourth to eleventh bytes hold k.
std::vector<uint8_t> packets(int32_t pid, uint64_t first, size_t count) {
  std::vector<uint8_t> bytes(count * kPacket, 0xFF);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = bytes.data() + i * kPacket;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = 0x10;
    const uint64_t k = first + i;
    for (int b = 0; b < 8; ++b) p[4 + b] = static_cast<uint8_t>(k >> (56 - 8 * b));
  }
  return bytes;
}

uint64_t number_of(const std::string& d, size_t at) {
  uint64_t k = 0;
  for (int b = 0; b < 8; ++b) k = k << 8 | static_cast<uint8_t>(d[at + 4 + b]);
  return k;
}

OutputSettings to_port(int32_t number, uint16_t port, std::vector<int32_t> pids, bool rtp) {
  OutputSettings o;
  o.number = number;
  o.address = 0x7F000001;  // 127.0.0.1
  o.port = port;
  o.pids = std::move(pids);
  o.rtp = rtp;
  return o;
}

// A sink with its sending thread, stopped and joined at the end.
class Running {
 public:
  explicit Running(const std::vector<OutputSettings>& outputs) : sink_(outputs) {
    ok_ = sink_.reserve();
    sink_.open();
    thread_ = std::thread([this] { sink_.run(); });
  }
  ~Running() {
    sink_.stop();
    thread_.join();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  OutputSink& sink() { return sink_; }
  bool ok() const { return ok_; }

 private:
  OutputSink sink_;
  bool ok_ = false;
  std::thread thread_;
};

// Deliveries of any size, from a thread of their own as a driver makes
// them, come out as full datagrams in order, one output with every PID and
// one with a PID alone.
TEST(OutputSink, DeliveriesOfAnySizeLeaveAsFullDatagramsInOrder) {
  testing::LogCapture quiet(testing::LogThreads::several);
  e2e::UdpReceiver all("127.0.0.1", 0);
  e2e::UdpReceiver only("127.0.0.1", 0);
  Running run({to_port(1, all.port(), {}, true), to_port(2, only.port(), {257}, false)});
  ASSERT_TRUE(run.ok());
  constexpr size_t kEach = 700;  // per PID: a hundred datagrams
  std::thread driver([&run] {
    size_t sent = 0;
    size_t size = 1;
    while (sent < kEach) {
      const size_t n = std::min(size, kEach - sent);
      // Two PIDs, one after the other in each delivery.
      std::vector<uint8_t> a = packets(256, sent, n);
      const std::vector<uint8_t> b = packets(257, sent, n);
      a.insert(a.end(), b.begin(), b.end());
      run.sink().take(a.data(), static_cast<int32_t>(a.size()));
      sent += n;
      size = size % 13 + 1;
    }
  });
  driver.join();

  uint64_t next[2] = {0, 0};
  uint16_t sequence = 0;
  for (int i = 0; i < 200; ++i) {
    const std::optional<e2e::Datagram> dg = all.next();
    ASSERT_TRUE(dg) << i;
    const std::string& d = dg->bytes;
    ASSERT_EQ(d.size(), 12 + 7 * kPacket) << i;
    const uint16_t seq = e2e::rtp_sequence(d);
    if (i > 0) {
      EXPECT_EQ(seq, static_cast<uint16_t>(sequence + 1));
    }
    sequence = seq;
    for (size_t at = 12; at < d.size(); at += kPacket) {
      const int32_t pid = e2e::packet_pid(d, at);
      ASSERT_TRUE(pid == 256 || pid == 257);
      ASSERT_EQ(number_of(d, at), next[pid - 256]++) << "PID " << pid;
    }
  }
  uint64_t k = 0;
  for (int i = 0; i < 100; ++i) {
    const std::optional<e2e::Datagram> dg = only.next();
    ASSERT_TRUE(dg) << i;
    const std::string& d = dg->bytes;
    ASSERT_EQ(d.size(), 7 * kPacket) << "raw UDP: no header";
    for (size_t at = 0; at < d.size(); at += kPacket) {
      ASSERT_EQ(e2e::packet_pid(d, at), 257);
      ASSERT_EQ(number_of(d, at), k++);
    }
  }
  // A datagram is counted once its send has returned, which may be after
  // it has arrived.
  std::vector<OutputFigures> f;
  ASSERT_TRUE(e2e::poll_until([&] {
    f = run.sink().figures();
    return f.size() == 2 && f[0].counts.datagrams == 200 && f[1].counts.datagrams == 100;
  }));
  EXPECT_EQ(f[0].counts.datagrams, 200U);
  EXPECT_EQ(f[0].counts.packets, 1400U);
  EXPECT_EQ(f[0].counts.bytes, 200U * (12 + 1316));
  EXPECT_EQ(f[1].counts.datagrams, 100U);
  EXPECT_EQ(f[1].counts.bytes, 100U * 1316);
  EXPECT_EQ(f[1].counts.send_errors, 0U);
  EXPECT_EQ(run.sink().arrived(), 1400U * kPacket);
}

// Fewer than seven packets, and nothing after them: they leave on their own
// once the first has waited its limit, not with the next delivery.
TEST(OutputSink, AShortDatagramLeavesWithoutWaitingForMore) {
  testing::LogCapture quiet(testing::LogThreads::several);
  e2e::UdpReceiver r("127.0.0.1", 0);
  Running run({to_port(1, r.port(), {}, true)});
  ASSERT_TRUE(run.ok());
  const std::vector<uint8_t> three = packets(256, 0, 3);
  run.sink().take(three.data(), static_cast<int32_t>(three.size()));
  const std::optional<e2e::Datagram> dg = r.next();
  ASSERT_TRUE(dg);
  const std::string& d = dg->bytes;
  EXPECT_EQ(d.size(), 12 + 3 * kPacket);
  const std::vector<uint8_t> seven = packets(256, 3, 7);
  run.sink().take(seven.data(), static_cast<int32_t>(seven.size()));
  const std::optional<e2e::Datagram> next = r.next();
  ASSERT_TRUE(next);
  const std::string& full = next->bytes;
  EXPECT_EQ(full.size(), 12 + 7 * kPacket);
  EXPECT_EQ(number_of(full, 12), 3U);
}

}  // namespace
}  // namespace tesmira
