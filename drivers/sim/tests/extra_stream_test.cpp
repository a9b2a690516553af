// A stream that appears in the programme while a file exists: the map gets a
// new version that lists it, and its packets copy the stream it stands for.
#include <unistd.h>

#include "common/section_crc.h"
#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

constexpr int kExtraPid = 300;

struct Entry {
  int stream_type;
  int pid;
  bool operator==(const Entry&) const = default;
};

struct Map {
  int version = -1;
  std::vector<Entry> streams;
};

// The map in a PMT packet that holds it whole; a broken one fails the test.
Map read_map(const uint8_t* p) {
  Map map;
  EXPECT_EQ(p[1] & 0x40, 0x40);
  EXPECT_EQ(p[4], 0) << "pointer field";
  const uint8_t* s = p + 5;
  const int size = 3 + (((s[1] & 0x0F) << 8) | s[2]);
  EXPECT_LE(5 + size, kPacket);
  if (5 + size > kPacket) return map;
  EXPECT_EQ(kelvane::section_crc32(s, static_cast<size_t>(size)), 0u)
      << "CRC over the whole section";
  map.version = (s[5] >> 1) & 0x1F;
  int at = 12 + (((s[10] & 0x0F) << 8) | s[11]);
  while (at + 5 <= size - 4) {
    map.streams.push_back({s[at], ((s[at + 1] & 0x1F) << 8) | s[at + 2]});
    at += 5 + (((s[at + 3] & 0x0F) << 8) | s[at + 4]);
  }
  return map;
}

// The counter k that the generator's packet `p` carries.
uint64_t counter_of(const uint8_t* p) {
  const int d = (p[1] & 0x40) != 0 ? 5 : 4;
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = k << 8 | p[d + i];
  return k;
}

// Waits for a PMT packet after the first `seen` whose map has `version`.
bool wait_for_version(size_t seen, int version) {
  return sink(0).wait_until([&](const std::vector<Delivery>& d) {
    for (size_t i = seen; i < d.size(); ++i) {
      if (read_map(d[i].bytes.data()).version == version) return true;
    }
    return false;
  });
}

TEST(ExtraStream, AppearsWithTheFileAndLeavesWithIt) {
  SimLibrary sim(
      "block_packets = 1\n[transponder]\nfrequency = 11778000\npolarisation = V\n"
      "symbol_rate = 27500000\nfec = 3/4\npsi_interval = 10\nextra_pid = 300\n"
      "extra_pid_file = extra\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(4096, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(api.SetFilter(kExtraPid, callback(1), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);

  ASSERT_TRUE(sink(0).wait_count(2));
  const Map before = read_map(sink(0).deliveries()[0].bytes.data());
  EXPECT_EQ(before.version, 0);
  EXPECT_EQ(before.streams, (std::vector<Entry>{{0x06, 256}}));
  EXPECT_EQ(sink(1).count(), 0u);

  sim.dir().write("extra", "");
  ASSERT_TRUE(wait_for_version(0, 1));
  for (const Delivery& d : sink(0).deliveries()) {
    const Map map = read_map(d.bytes.data());
    if (map.version != 1) continue;
    // The generator has no audio: its one stream is the one copied.
    EXPECT_EQ(map.streams, (std::vector<Entry>{{0x06, 256}, {0x06, kExtraPid}}));
  }
  ASSERT_TRUE(sink(1).wait_count(20));
  const auto copies = packets_of(sink(1).deliveries());
  const uint64_t k0 = counter_of(copies[0].data());
  for (size_t i = 0; i < copies.size(); ++i) {
    ASSERT_TRUE(is_counter_packet(copies[i].data(), kExtraPid, k0 + i)) << "copy " << i;
  }

  ASSERT_EQ(::unlink(sim.dir().file("extra").c_str()), 0);
  const size_t seen = sink(0).count();
  ASSERT_TRUE(wait_for_version(seen, 0));
  // Deliveries come from one thread in stream order: no copy after the old map.
  const size_t copies_then = sink(1).count();
  const size_t now = sink(0).count();
  ASSERT_TRUE(sink(0).wait_count(now + 3));
  EXPECT_EQ(sink(1).count(), copies_then);
  ASSERT_EQ(api.StopDVB(), 1);
}

}  // namespace
}  // namespace simtest
