/*
 * Checks the ring that holds the live stream once for many readers. A writer appends packets, and
 * each reader keeps its own position, a byte count that read() moves forward; the distance from it
 * to live() is the reader's lag. reserve() must come before the first append that is to be kept.
 * Packets carry running numbers, so the tests can tell exactly which ones came out and in what
 * order. The later tests read with a selection by PID and mark, where the position also passes
 * packets that are not taken.
 */
#include "server/stream_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "intake/ts_packet.h"
#include "server/pid_packets.h"

namespace tesmira {
namespace {

constexpr size_t kPacket = kPacketBytes;

// Packets numbered from `first`: the number in the four bytes after the
// header, the rest of the packet filled with its low byte.
std::vector<uint8_t> numbered(uint32_t first, size_t count) {
  std::vector<uint8_t> out(count * kPacket);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = out.data() + i * kPacket;
    const uint32_t n = first + static_cast<uint32_t>(i);
    // Fills the whole packet, so it must come before the sync byte and the number are written. The
    // low byte makes neighbouring packets differ all the way through: number 300 is filled with
    // 44.
    std::memset(p, static_cast<int>(n & 0xFF), kPacket);
    p[0] = 0x47;
    std::memcpy(p + 4, &n, sizeof n);
  }
  return out;
}

// One step of a case: append packets, or read with some room and see.
struct Step {
  enum Kind { append, read } kind;
  size_t count;  // packets to append; for read, the room in bytes
  // Nothing stands for two situations: the reader has caught up, with lag 0, or its room is
  // smaller than one packet, and then the lag is still reported.
  StreamRing::Outcome outcome = StreamRing::Outcome::nothing;
  size_t packets = 0;  // read: packets that must come
  uint32_t first = 0;  // read: the number of the first of them
  uint64_t lag = 0;    // read: bytes behind the live point before the copy
};

struct Case {
  const char* name;
  // Being exactly this far behind is still allowed. With 3 * kPacket + 1, a reader 4 packets
  // behind is over the limit and is let go.
  size_t max_lag;
  size_t reader_joins_after;  // packets appended before the reader starts
  std::vector<Step> steps;
};

using O = StreamRing::Outcome;

TEST(StreamRing, ReadersFollowTheLivePointInWholePacketsUntilTheyFallTooFarBehind) {
  // In the wrap case the storage holds four packets, so numbers 3 to 5 run over its end and must
  // still come out in one piece. The let_go case reads twice, as the outcome has to stay the same
  // and the position must not move. Deliveries larger than the ring still count in full towards
  // the lag: 5 packets into a ring of 2 leave the reader 5 behind.
  const std::vector<Case> cases = {
      {"starts at the live point",
       4 * kPacket,
       3,
       {{Step::read, 10 * kPacket, O::nothing},
        {Step::append, 2},
        {Step::read, 10 * kPacket, O::data, 2, 3, 2 * kPacket}}},
      {"room for part of it, whole packets only",
       8 * kPacket,
       0,
       {{Step::append, 5},
        {Step::read, 2 * kPacket + 100, O::data, 2, 0, 5 * kPacket},
        {Step::read, kPacket - 1, O::nothing, 0, 0, 3 * kPacket},
        {Step::read, 10 * kPacket, O::data, 3, 2, 3 * kPacket}}},
      {"wraps round the end of the storage",
       4 * kPacket,
       0,
       {{Step::append, 3},
        {Step::read, 10 * kPacket, O::data, 3, 0, 3 * kPacket},
        {Step::append, 3},
        {Step::read, 10 * kPacket, O::data, 3, 3, 3 * kPacket},
        {Step::append, 4},
        {Step::read, 10 * kPacket, O::data, 4, 6, 4 * kPacket}}},
      {"exactly max_lag behind is kept",
       4 * kPacket,
       0,
       {{Step::append, 4}, {Step::read, 10 * kPacket, O::data, 4, 0, 4 * kPacket}}},
      {"one packet more is let go",
       4 * kPacket,
       0,
       {{Step::append, 5},
        {Step::read, 10 * kPacket, O::let_go, 0, 0, 5 * kPacket},
        {Step::read, 10 * kPacket, O::let_go, 0, 0, 5 * kPacket}}},
      {"max_lag between packets rounds up",
       3 * kPacket + 1,
       0,
       {{Step::append, 4}, {Step::read, 10 * kPacket, O::let_go, 0, 0, 4 * kPacket}}},
      {"a delivery larger than the ring",
       2 * kPacket,
       0,
       {{Step::append, 5}, {Step::read, 10 * kPacket, O::let_go, 0, 0, 5 * kPacket}}},
      {"goes on after a delivery larger than the ring",
       2 * kPacket,
       7,
       {{Step::read, 10 * kPacket, O::nothing},
        {Step::append, 3},
        {Step::read, 10 * kPacket, O::let_go, 0, 0, 3 * kPacket}}},
      {"a reader that joins after a delivery larger than the ring",
       2 * kPacket,
       7,
       {{Step::append, 1}, {Step::read, 10 * kPacket, O::data, 1, 7, kPacket}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRing ring(c.max_lag);
    ASSERT_TRUE(ring.reserve());
    uint32_t next = 0;
    const std::vector<uint8_t> before = numbered(next, c.reader_joins_after);
    ring.append(before.data(), before.size());
    next += static_cast<uint32_t>(c.reader_joins_after);
    // The reader starts at the live point, so what was appended before is never part of its lag or
    // its data.
    uint64_t position = ring.live();
    for (const Step& s : c.steps) {
      if (s.kind == Step::append) {
        const std::vector<uint8_t> more = numbered(next, s.count);
        ring.append(more.data(), more.size());
        next += static_cast<uint32_t>(s.count);
        continue;
      }
      std::vector<uint8_t> out(s.count);
      const uint64_t was = position;
      const StreamRing::Read r = ring.read(position, out.data(), out.size());
      EXPECT_EQ(r.outcome, s.outcome);
      EXPECT_EQ(r.lag, s.lag);
      EXPECT_EQ(r.bytes, s.packets * kPacket);
      // A plain read moves the position by just the bytes it copied, so it stays put on nothing
      // and on let_go.
      EXPECT_EQ(position, was + r.bytes);
      const std::vector<uint8_t> expected = numbered(s.first, s.packets);
      // Only the part that was written is compared; the rest of the buffer is unused room.
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(r.bytes)),
                expected);
    }
  }
}

TEST(StreamRing, KeepsWholePacketsOnlyAndNothingBeforeItsStorage) {
  StreamRing ring(10 * kPacket);
  // Before reserve(): nothing is kept, nothing read.
  const std::vector<uint8_t> one = numbered(0, 1);
  // Without storage the append is dropped and does not move the live point either, so the
  // positions below start from 0.
  ring.append(one.data(), one.size());
  EXPECT_EQ(ring.live(), 0U);
  ASSERT_TRUE(ring.reserve());
  EXPECT_EQ(ring.capacity(), 10 * kPacket);

  // A tail shorter than a packet is left out; the live point stays on a
  // packet boundary.
  std::vector<uint8_t> ragged = numbered(0, 3);
  // Three packets less 50 bytes leave two whole ones and a tail. Only the two may count, or each
  // later packet would start off its boundary.
  ragged.resize(ragged.size() - 50);
  uint64_t position = ring.live();
  ring.append(ragged.data(), ragged.size());
  EXPECT_EQ(ring.live(), 2 * kPacket);
  std::vector<uint8_t> out(10 * kPacket);
  const StreamRing::Read r = ring.read(position, out.data(), out.size());
  EXPECT_EQ(r.bytes, 2 * kPacket);
  out.resize(r.bytes);
  EXPECT_EQ(out, numbered(0, 2));

  // A tiny max_lag still keeps one packet.
  EXPECT_EQ(StreamRing(1).capacity(), kPacket);
}

// Packets of `pids`, numbered from `first`.
std::vector<uint8_t> of_pids(uint32_t first, const std::vector<int>& pids) {
  // One packet is made for each entry of the list. The number lies behind the four header bytes,
  // and the PID within them, so a packet can carry both.
  return test::with_pids(numbered(first, pids.size()), pids);
}

// Reads back what numbered() wrote, in the same byte order. The byte count must be a multiple of
// the packet size, or the last copy would reach beyond it.
std::vector<uint32_t> numbers(const std::vector<uint8_t>& out, size_t bytes) {
  std::vector<uint32_t> n;
  for (size_t at = 0; at < bytes; at += kPacket) {
    uint32_t v = 0;
    std::memcpy(&v, out.data() + at + 4, sizeof v);
    n.push_back(v);
  }
  return n;
}

TEST(StreamRing, ASelectingReaderTakesItsPidsAndMarksAcrossTheWrap) {
  StreamRing ring(8 * kPacket);
  ASSERT_TRUE(ring.reserve());
  const std::vector<uint8_t> before = numbered(0, 5);
  ring.append(before.data(), before.size());
  const uint64_t start = ring.live();
  // Wraps after three of them.
  const std::vector<uint8_t> packets = of_pids(5, {0, 17, 256, 17, 4096, 17});
  // One mark for each packet, in the same order: number 7 is the shadowed one, 8 and 10 belong to
  // the viewers, and 5, 6 and 9 are classic.
  const uint8_t marks[] = {kMarkClassic, kMarkClassic, kMarkShadowed,
                           kMarkViewers, kMarkClassic, kMarkViewers};
  ring.append(packets.data(), packets.size(), marks);
  PidChoice seventeen;
  seventeen.set(17);
  struct Case {
    const char* name;
    // A null PID set takes every PID. A packet is taken if its PID is in the set and its mark is
    // among the given ones, so PID 17 with classic and viewers gives 6, 8 and 10. The select holds
    // only a pointer, so the set must outlive it.
    PacketSelect select;
    size_t room;
    std::vector<uint32_t> taken;
  };
  const std::vector<Case> cases = {
      {"the stream as set", {nullptr, kMarkClassic | kMarkShadowed}, 10 * kPacket, {5, 6, 7, 9}},
      {"one PID", {&seventeen, kMarkClassic | kMarkViewers}, 10 * kPacket, {6, 8, 10}},
      {"every PID, each once",
       {nullptr, kMarkClassic | kMarkViewers},
       10 * kPacket,
       {5, 6, 8, 9, 10}},
      {"room for one", {&seventeen, kMarkClassic | kMarkViewers}, kPacket + 10, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t position = start;
    std::vector<uint8_t> out(c.room);
    const StreamRing::Read r = ring.read(position, out.data(), out.size(), c.select);
    EXPECT_EQ(r.outcome, StreamRing::Outcome::data);
    EXPECT_EQ(numbers(out, r.bytes), c.taken);
    // The position is past the last packet taken, on a packet boundary.
    EXPECT_EQ((position - start) % kPacket, 0U);
    // With ample room the reader ends at the live point, even when the last packet was not taken,
    // as with number 10 in the first row. With room for one it skips 5, takes 6 and stops two
    // packets on.
    EXPECT_EQ(position, c.taken.size() > 1 ? ring.live() : start + 2 * kPacket);
  }
}

TEST(StreamRing, ASelectingReaderLooksAtABoundedStretchAtATime) {
  StreamRing ring(64 * kPacket);
  ASSERT_TRUE(ring.reserve());
  uint64_t position = ring.live();
  // Forty packets nobody asks for, then the one that is wanted, which therefore has number 40.
  std::vector<int> pids(40, 5);
  pids.push_back(17);
  const std::vector<uint8_t> packets = of_pids(0, pids);
  // Appended without marks, these packets are still taken by a reader that selects only the
  // classic mark.
  ring.append(packets.data(), packets.size());
  PidChoice seventeen;
  seventeen.set(17);
  const PacketSelect select{&seventeen, kMarkClassic};
  std::vector<uint8_t> out(kPacket);
  // Room for one packet: sixteen looked at per call.
  for (int call = 0; call < 2; ++call) {
    const StreamRing::Read r = ring.read(position, out.data(), out.size(), select);
    EXPECT_EQ(r.outcome, StreamRing::Outcome::nothing);
    // The position moves although nothing was copied: to packet 16, then to 32. A caller must
    // therefore not take nothing to mean that it has reached the live point.
    EXPECT_EQ(position, (call + 1) * StreamRing::kSelectScanRooms * kPacket);
  }
  // Goes on from packet 32, passes the eight left over and takes number 40, which brings it to the
  // live point.
  const StreamRing::Read r = ring.read(position, out.data(), out.size(), select);
  EXPECT_EQ(r.outcome, StreamRing::Outcome::data);
  EXPECT_EQ(numbers(out, r.bytes), std::vector<uint32_t>{40});
  EXPECT_EQ(position, ring.live());
  // Too far behind: let go, as with the plain read.
  const std::vector<uint8_t> more = of_pids(41, std::vector<int>(70, 5));
  // The reader was level with the live point, so these 70 packets put it 70 behind, more than the
  // 64 allowed.
  ring.append(more.data(), more.size());
  EXPECT_EQ(ring.read(position, out.data(), out.size(), select).outcome,
            StreamRing::Outcome::let_go);
}

}  // namespace
}  // namespace tesmira
