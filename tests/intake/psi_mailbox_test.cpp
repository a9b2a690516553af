// The mailbox between the delivery path and the thread that reads a
// service's tables.
#include "intake/psi_mailbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "packet_builder.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace tesmira {
namespace {

using test::join;
using test::unit_start;

constexpr int64_t kDeadline_ms = 20000;

int64_t soon() { return platform::monotonic_ms() + 20; }
int64_t late() { return platform::monotonic_ms() + kDeadline_ms; }

// The PIDs of what `reader` can pop now.
std::vector<int32_t> drain(PsiMailbox& box, PsiReader reader) {
  std::vector<int32_t> pids;
  uint8_t packet[kPacketBytes];
  while (box.pop_until(reader, packet, 0)) pids.push_back(packet_pid(packet));
  return pids;
}

TEST(PsiMailbox, TakesWholePacketsOfPidZeroAndThePmtPidWhileOpen) {
  PsiMailbox box;
  ASSERT_TRUE(box.create());
  std::vector<uint8_t> delivery =
      join({unit_start(0, 0), unit_start(256, 0), unit_start(4096, 0), unit_start(0, 1)});
  box.offer(delivery.data(), static_cast<int32_t>(delivery.size()));  // not open
  box.open(PsiReader::start);
  box.offer(delivery.data(), static_cast<int32_t>(delivery.size()));  // no PMT PID yet
  box.set_pmt_pid(4096);
  // A trailing fragment of a PID 0 packet is no packet.
  delivery.insert(delivery.end(), delivery.begin(), delivery.begin() + 100);
  box.offer(delivery.data(), static_cast<int32_t>(delivery.size()));
  EXPECT_EQ(drain(box, PsiReader::start), (std::vector<int32_t>{0, 0, 0, 4096, 0}));
  box.close();
  box.offer(delivery.data(), static_cast<int32_t>(delivery.size()));
  box.open(PsiReader::start);
  EXPECT_EQ(drain(box, PsiReader::start), std::vector<int32_t>{});
}

// A delivery not cut at packet boundaries, in the middle of packets whose
// payload is zeros, so that a window read from its first byte on reads PID
// 0: only the packets at sync bytes are taken.
TEST(PsiMailbox, TakesOnlyPacketsAtSyncBytes) {
  PsiMailbox box;
  ASSERT_TRUE(box.create());
  box.open(PsiReader::start);
  test::Packet zeros = unit_start(256, 0);
  std::fill(zeros.begin() + 4, zeros.end(), uint8_t{0});
  const std::vector<uint8_t> stream =
      join({zeros, unit_start(0, 0), zeros, zeros, unit_start(0, 1), zeros, zeros});
  struct Case {
    int32_t start;
    std::size_t pats;  // whole in the delivery
  };
  for (const Case c : {Case{0, 2}, Case{100, 2}, Case{187, 2}, Case{189, 1}}) {
    SCOPED_TRACE(c.start);
    box.offer(stream.data() + c.start, static_cast<int32_t>(stream.size()) - c.start - 50);
    EXPECT_EQ(drain(box, PsiReader::start), std::vector<int32_t>(c.pats, 0));
  }
}

TEST(PsiMailbox, AFullMailboxDropsTheNewestAndNeverWaits) {
  PsiMailbox box;
  ASSERT_TRUE(box.create());
  box.open(PsiReader::start);
  const std::vector<uint8_t> pat = join({unit_start(0, 0)});
  for (int i = 0; i < kPsiMailboxPackets + 3; ++i) box.offer(pat.data(), kPacketBytes);
  EXPECT_EQ(box.dropped(), 3);
  EXPECT_EQ(drain(box, PsiReader::start).size(), static_cast<std::size_t>(kPsiMailboxPackets));
}

TEST(PsiMailbox, PacketsGoToTheReaderTheyAreHandedTo) {
  PsiMailbox box;
  ASSERT_TRUE(box.create());
  box.open(PsiReader::start);
  const std::vector<uint8_t> pat = join({unit_start(0, 0)});
  box.offer(pat.data(), kPacketBytes);
  uint8_t packet[kPacketBytes];
  EXPECT_FALSE(box.pop_until(PsiReader::follower, packet, soon()));  // the start's

  // The follower sleeps until it is handed the packets, then takes them.
  std::atomic<int> popped{0};
  platform::JoinableThread follower;
  ASSERT_TRUE(follower.start([&] {
    uint8_t p[kPacketBytes];
    const int64_t deadline = late();
    while (platform::monotonic_ms() < deadline && popped.load() < 2) {
      if (box.pop_until(PsiReader::follower, p, deadline)) popped.fetch_add(1);
    }
  }));
  box.hand_to(PsiReader::follower);
  box.offer(pat.data(), kPacketBytes);
  follower.join();
  EXPECT_EQ(popped.load(), 2);
  EXPECT_FALSE(box.pop_until(PsiReader::start, packet, soon()));
}

}  // namespace
}  // namespace tesmira
