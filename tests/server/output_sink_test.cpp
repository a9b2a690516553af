#include "server/output_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "intake/psi_builder.h"
#include "log/log_capture.h"
#include "psi/crc32.h"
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

OutputSettings of_service(int32_t number, uint16_t port, int32_t service) {
  OutputSettings o = to_port(number, port, {}, true);
  o.service = service;
  return o;
}

// A sink with its sending thread, stopped and joined at the end.
class Running {
 public:
  // `pat_service`: the `service` setting's, whose PAT the outputs without a
  // service of their own get; 0 for none.
  explicit Running(const std::vector<OutputSettings>& outputs, int32_t pat_service = 0)
      : sink_(outputs) {
    ok_ = sink_.reserve();
    if (pat_service != 0) sink_.rewrite_pat_for(pat_service);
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

// A stream of three programmes, their tables and their streams.
class ThreeProgrammes {
 public:
  // The PAT of programmes 1 to 3 (PMTs on 0x100, 0x200, 0x300), counter
  // going on from 5.
  void pat() { add(test::packetize(0, {test::pat_section(kPat)}, pat_cc_++)); }
  // Programme n's PMT: PCR and video on `first`, audio on `first` + 1.
  void pmt(int n, int first, int version = 0) {
    const test::PmtFields f{
        .program = n,
        .version = version,
        .pcr_pid = first,
        .streams = {{.stream_type = 0x02, .pid = first}, {.stream_type = 0x03, .pid = first + 1}}};
    add(test::packetize(n * 0x100, {test::pmt_section(f)}, pmt_cc_[n]++));
  }
  void es(int pid) {
    const std::vector<uint8_t> p = packets(pid, es_k_++, 1);
    bytes_.insert(bytes_.end(), p.begin(), p.end());
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void add(const std::vector<test::TsPacket>& list) {
    for (const test::TsPacket& p : list) bytes_.insert(bytes_.end(), p.begin(), p.end());
  }
  const test::PatFields kPat{.ts_id = 7, .programs = {{1, 0x100}, {2, 0x200}, {3, 0x300}}};
  int pat_cc_ = 5;
  int pmt_cc_[4] = {0, 0, 0, 0};
  uint64_t es_k_ = 0;
  std::vector<uint8_t> bytes_;
};

// What one packet of the output's datagrams is: its PID, and for a PAT
// the programmes it lists and whether its CRC holds.
struct PatSeen {
  std::vector<std::pair<int, int>> programmes;
  bool crc_good = false;
  int cc = -1;
};

PatSeen read_pat(const std::string& d, size_t at) {
  PatSeen seen;
  const auto* p = reinterpret_cast<const uint8_t*>(d.data() + at);
  seen.cc = p[3] & 0x0F;
  const uint8_t* section = p + 5 + p[4];
  const size_t length = 3 + static_cast<size_t>((section[1] & 0x0F) << 8 | section[2]);
  if (section[0] != 0 || length > 183) return seen;
  seen.crc_good = section_crc32(std::span<const uint8_t>(section, length)) == 0;
  for (size_t e = 8; e + 4 + 4 <= length; e += 4) {
    seen.programmes.emplace_back(section[e] << 8 | section[e + 1],
                                 (section[e + 2] & 0x1F) << 8 | section[e + 3]);
  }
  return seen;
}

// An output of programme 2 carries its own PAT, listing 2 alone, programme
// 2's PMT and its streams, in the order they came, and nothing of the other
// programmes; when the PMT moves the streams, the output follows.
TEST(OutputSink, AnOutputOfAServiceCarriesThatProgrammeAlone) {
  testing::LogCapture quiet(testing::LogThreads::several);
  // The same whether or not the service setting names another programme,
  // whose PAT the shared copy must then not carry instead of the original.
  for (const int32_t setting_service : {0, 1}) {
    SCOPED_TRACE(setting_service);
    e2e::UdpReceiver r("127.0.0.1", 0);
    const OutputSettings two = of_service(1, r.port(), 2);
    ThreeProgrammes in;
    // The PIDs the output should carry, in order.
    std::vector<int> want;
    const auto es_round = [&in, &want](const std::vector<int>& pids,
                                       const std::vector<int>& carried) {
      for (int pid : pids) {
        in.es(pid);
        if (std::find(carried.begin(), carried.end(), pid) != carried.end()) want.push_back(pid);
      }
    };
    // Streams before any table: nothing is known to be programme 2's yet.
    es_round({0x101, 0x201, 0x301}, {});
    for (int round = 0; round < 3; ++round) {
      in.pat();
      want.push_back(0);
      in.pmt(1, 0x101);
      in.pmt(2, 0x201);
      want.push_back(0x200);
      in.pmt(3, 0x301);
      es_round({0x101, 0x102, 0x201, 0x202, 0x301, 0x302, 0x250}, {0x201, 0x202});
    }
    // Programme 2 moves to 0x250 and 0x251.
    in.pmt(2, 0x250, 1);
    want.push_back(0x200);
    es_round({0x201, 0x202, 0x250, 0x251, 0x101}, {0x250, 0x251});
    in.pat();
    want.push_back(0);
    es_round({0x250, 0x102, 0x251}, {0x250, 0x251});

    Running run({two}, setting_service);
    ASSERT_TRUE(run.ok());
    run.sink().take(in.bytes().data(), static_cast<int32_t>(in.bytes().size()));

    std::vector<int> got;
    int pat_cc = -1;
    while (got.size() < want.size()) {
      const std::optional<e2e::Datagram> dg = r.next();
      ASSERT_TRUE(dg) << got.size() << " of " << want.size() << " packets came";
      const std::string& d = dg->bytes;
      for (size_t at = 12; at + kPacket <= d.size(); at += kPacket) {
        const int pid = e2e::packet_pid(d, at);
        got.push_back(pid);
        if (pid != 0) continue;
        const PatSeen pat = read_pat(d, at);
        EXPECT_TRUE(pat.crc_good) << "PAT " << got.size();
        EXPECT_EQ(pat.programmes, (std::vector<std::pair<int, int>>{{2, 0x200}}));
        // Its own counter: from 0, one up each, not the original's 5, 6, ...
        EXPECT_EQ(pat.cc, (pat_cc + 1) & 0x0F);
        pat_cc = pat.cc;
      }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(pat_cc, 3);
    EXPECT_FALSE(r.next(std::chrono::milliseconds(50))) << "more than programme 2";
  }
}

// A programme whose PIDs the tuner does not deliver is said once per output,
// with the PIDs missing.
TEST(OutputSink, AServiceWhosePidsAreNotDeliveredIsSaidOnce) {
  testing::LogCapture capture(testing::LogThreads::several);
  e2e::UdpReceiver r("127.0.0.1", 0);
  const OutputSettings two = of_service(3, r.port(), 2);
  PidTable table;
  for (int pid : {0, 0x200, 0x201}) table.pid_enabled[static_cast<size_t>(pid)] = 1;
  ThreeProgrammes in;
  for (int round = 0; round < 3; ++round) {
    in.pat();
    in.pmt(2, 0x201);
  }
  {
    OutputSink sink({two});
    ASSERT_TRUE(sink.reserve());
    sink.delivered_pids(table);
    sink.open();
    sink.take(in.bytes().data(), static_cast<int32_t>(in.bytes().size()));
    sink.turn(0);
  }
  const std::vector<std::string> messages = capture.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.find(
                                       "Output 3: service 2 needs PIDs that pids does not "
                                       "deliver: 514; the output carries none of them.") !=
                                   std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(messages);
}

}  // namespace
}  // namespace tesmira
