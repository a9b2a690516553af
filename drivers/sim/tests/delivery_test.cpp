// Deliveries: each filter gets its PID's packets, in blocks of whole packets, paced in
// real time, from the configured number of threads.
#include <set>

#include "common/section_crc.h"
#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

struct BlockCase {
  const char* name;
  std::string config;
  size_t block_packets;
  size_t fragment;
};

const BlockCase kBlockCases[] = {
    {"defaults", "", 7, 0},
    {"three packets", "block_packets = 3\n", 3, 0},
    {"trailing fragment", "fragment = 1\nfragment_bytes = 50\n", 7, 50},
};

// The generator's schedule: slot s is a PAT, a PMT or the next counter packet.
int scheduled_pid(size_t slot) { return slot % 100 == 0 ? 0 : slot % 100 == 1 ? 4096 : 256; }

TEST(Delivery, EachFilterGetsItsPidInBlocksOfWholePackets) {
  const int pids[] = {0, 4096, 256, 8192};
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.name);
    SimLibrary sim(c.config);
    const Api& api = sim.api();
    for (int i = 0; i < 4; ++i) {
      int32_t n = 0;
      ASSERT_EQ(api.SetFilter(pids[i], callback(i), 2, 1, &n), 1);
    }
    ASSERT_EQ(start_and_tune(api), 1);
    ASSERT_TRUE(sink(0).wait_count(3));
    ASSERT_TRUE(sink(1).wait_count(3));
    ASSERT_EQ(api.StopDVB(), 1);

    for (int i = 0; i < 4; ++i) {
      const auto deliveries = sink(i).deliveries();
      for (const Delivery& d : deliveries) {
        ASSERT_EQ(d.bytes.size(), c.block_packets * kPacket + c.fragment);
        const uint8_t* last = d.bytes.data() + (c.block_packets - 1) * kPacket;
        EXPECT_TRUE(std::equal(last, last + c.fragment, last + kPacket)) << "fragment";
      }
      const auto packets = packets_of(deliveries);
      for (size_t k = 0; k < packets.size(); ++k) {
        const uint8_t* p = packets[k].data();
        if (pids[i] == 8192) {
          ASSERT_EQ(pid_of(p), scheduled_pid(k)) << "slot " << k;
        } else {
          ASSERT_EQ(pid_of(p), pids[i]);
          ASSERT_EQ(p[3] & 0x0F, static_cast<int>(k % 16)) << "continuity";
        }
        if (pids[i] == 256) {
          ASSERT_TRUE(is_counter_packet(p, 256, k));
        }
      }
    }
  }
}

// Deliveries cut wherever the bytes come to cut_bytes: together they are
// the packet stream, unchanged.
TEST(Delivery, CutDeliveriesJoinToThePacketStream) {
  SimLibrary sim("cut_bytes = 1000\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(10));
  ASSERT_EQ(api.StopDVB(), 1);
  std::vector<uint8_t> joined;
  const auto deliveries = sink(0).deliveries();
  for (const Delivery& d : deliveries) {
    EXPECT_EQ(d.bytes.size(), 1000U);
    joined.insert(joined.end(), d.bytes.begin(), d.bytes.end());
  }
  for (size_t k = 0; (k + 1) * kPacket <= joined.size(); ++k) {
    ASSERT_TRUE(is_counter_packet(joined.data() + k * kPacket, 256, k)) << k;
  }
}

TEST(Delivery, TablesAreValidSections) {
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(0, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(api.SetFilter(4096, callback(1), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(1));
  ASSERT_TRUE(sink(1).wait_count(1));
  for (int i = 0; i < 2; ++i) {
    const auto first = sink(i).deliveries()[0].bytes;
    const uint8_t* p = first.data();
    ASSERT_EQ(p[1] & 0x40, 0x40);
    ASSERT_EQ(p[4], 0) << "pointer field";
    const uint8_t* s = p + 5;
    const size_t size = 3 + (((s[1] & 0x0F) << 8) | s[2]);
    EXPECT_EQ(kelvane::section_crc32(s, size), 0u) << "CRC over the whole section";
    if (i == 0) {
      EXPECT_EQ(s[0], 0x00);
      EXPECT_EQ(((s[10] & 0x1F) << 8) | s[11], 4096) << "the PAT points at the PMT";
    } else {
      EXPECT_EQ(s[0], 0x02);
      EXPECT_EQ(s[12], 0x06);
      EXPECT_EQ(((s[13] & 0x1F) << 8) | s[14], 256) << "the PMT lists the counter PID";
    }
  }
}

TEST(Delivery, IsPacedByTheStreamsBitRate) {
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(start_and_tune(api), 1);
  // 1001 slots of 188 bytes at 500000 bytes/s carry 980 counter packets: 376 ms.
  ASSERT_TRUE(sink(0).wait_until([](const auto& d) { return d.size() * 7 >= 980; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(330));
}

// The default transponder with its generator unpaced.
constexpr const char* kUnpacedTransponder =
    "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
    "fec = 3/4\nmodulation = QPSK\nbitrate = unpaced\n";

// Unpaced, the generator hands its packets over as fast as the callback takes
// them: far more than its default pace could bring within the wait, and still
// exactly the counter stream, in whole blocks.
TEST(Delivery, AnUnpacedGeneratorIsNotHeldBack) {
  SimLibrary sim(std::string("block_packets = 64\n") + kUnpacedTransponder);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  // At the default 500000 bytes/s these would take 38 s, longer than the wait.
  constexpr size_t kPackets = 100000;
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_until([](const auto& d) { return d.size() * 64 >= kPackets; }));
  ASSERT_EQ(api.StopDVB(), 1);
  const auto deliveries = sink(0).deliveries();
  for (const Delivery& d : deliveries) ASSERT_EQ(d.bytes.size(), 64U * kPacket);
  const auto packets = packets_of(deliveries);
  for (size_t k = 0; k < packets.size(); ++k) {
    ASSERT_TRUE(is_counter_packet(packets[k].data(), 256, k));
  }
}

// With a credit file an unpaced stream goes only as far as the count it
// holds, in whole blocks, and on from there once the count grows; nothing is
// delivered while the file is missing.
TEST(Delivery, AnUnpacedStreamStopsAtItsCredit) {
  SimLibrary sim(std::string("block_packets = 64\ncredit_file = @DIR@/credit\n") +
                 kUnpacedTransponder);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  constexpr size_t kBlock = size_t{64} * kPacket;
  const auto settled = [&](size_t blocks) {
    // Unpaced, a round of the stream takes far less than this.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return sink(0).count() == blocks;
  };
  EXPECT_TRUE(settled(0)) << "no credit file, no credit";
  // Credit for two and a half blocks: the third is begun and so handed over.
  sim.dir().write("credit", std::to_string(2 * kBlock + kBlock / 2) + "\n");
  ASSERT_TRUE(sink(0).wait_count(3));
  EXPECT_TRUE(settled(3));
  sim.dir().write("credit", std::to_string(10 * kBlock) + "\n");
  ASSERT_TRUE(sink(0).wait_count(10));
  EXPECT_TRUE(settled(10));
  ASSERT_EQ(api.StopDVB(), 1);
  const auto packets = packets_of(sink(0).deliveries());
  for (size_t k = 0; k < packets.size(); ++k) {
    ASSERT_TRUE(is_counter_packet(packets[k].data(), 256, k));
  }
}

TEST(Delivery, AnIncompleteBlockGoesOutAfterTheFlushTime) {
  // A PAT every 37.6 ms: a block is flushed before its fourth packet, 112.8 ms after
  // its first.
  SimLibrary sim("block_packets = 50\nflush_ms = 100\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(0, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(3));
  for (const Delivery& d : sink(0).deliveries()) EXPECT_EQ(d.bytes.size(), 3u * kPacket);
}

TEST(Delivery, TwoThreadsServeOddAndEvenFilters) {
  SimLibrary sim("delivery_threads = 2\n");
  const Api& api = sim.api();
  int32_t n[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(api.SetFilter(256, callback(i), 2, 1, &n[i]), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink(i).wait_count(10));
  ASSERT_EQ(api.StopDVB(), 1);
  std::set<std::thread::id> threads[3];
  for (int i = 0; i < 3; ++i) {
    const auto deliveries = sink(i).deliveries();
    for (const Delivery& d : deliveries) threads[i].insert(d.thread);
    ASSERT_EQ(threads[i].size(), 1u) << "one filter, one thread";
    const auto packets = packets_of(deliveries);
    for (size_t k = 0; k < packets.size(); ++k)
      ASSERT_TRUE(is_counter_packet(packets[k].data(), 256, k));
  }
  EXPECT_EQ(n[0] % 2, n[2] % 2);
  EXPECT_EQ(threads[0], threads[2]);
  EXPECT_NE(threads[0], threads[1]);
}

}  // namespace
}  // namespace simtest
