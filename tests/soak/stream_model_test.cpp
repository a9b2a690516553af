// The soak's judgement of a client's stream and of the breaks the program
// must count: a checker that let a fault through would make the soak pass
// on a broken program.
#include "stream_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace soak {
namespace {

Injection every(uint64_t lost, uint64_t errored, uint64_t duplicated) {
  Injection injection;
  injection.every = {lost, errored, 0, 0, duplicated};
  return injection;
}

// The bytes of counter packets `ks`, in this order; `flip` changes one byte
// of the packet at that index.
std::vector<uint8_t> stream(const Injection& injection, const std::vector<uint64_t>& ks,
                            int flip = -1) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < ks.size(); ++i) {
    uint8_t p[kPacket];
    injection.packet(ks[i], p);
    if (static_cast<int>(i) == flip) p[100] ^= 1;
    out.insert(out.end(), p, p + kPacket);
  }
  return out;
}

TEST(SoakStreamCheck, AcceptsOnlyTheInjectedFaultsAndRestarts) {
  // Every 5th counted packet is lost (k = 4, 9, ...), every 7th doubled (k = 6, 13, ...).
  const Injection injection = every(5, 0, 7);
  struct Case {
    const char* name;
    std::vector<uint64_t> ks;
    int flip;
    bool faulty;
    uint64_t gaps, lost, duplicates, restarts;
  };
  const Case cases[] = {
      {"as delivered", {2, 3, 5, 6, 6, 7, 8, 10}, -1, false, 0, 2, 1, 0},
      {"a packet missing that was not lost", {2, 3, 5, 7, 8}, -1, false, 1, 1, 0, 0},
      {"a doubled packet that was not injected", {2, 3, 3}, -1, true, 0, 0, 0, 0},
      {"an injected duplicate three times", {5, 6, 6, 6}, -1, true, 0, 0, 1, 0},
      {"a lost packet arrives", {3, 4}, -1, true, 0, 0, 0, 0},
      {"one byte changed", {0, 1, 2}, 1, true, 0, 0, 0, 0},
      {"a new lock starts at 0", {20, 21, 0, 1}, -1, false, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    ConnectionCheck check(injection);
    const std::vector<uint8_t> bytes = stream(injection, c.ks, c.flip);
    // In uneven pieces, as a socket hands them over.
    for (size_t at = 0; at < bytes.size(); at += 100) {
      check.feed(bytes.data() + at, std::min<size_t>(100, bytes.size() - at));
    }
    EXPECT_EQ(!check.fault().empty(), c.faulty) << c.name << ": " << check.fault();
    if (c.faulty) continue;
    EXPECT_EQ(check.gaps(), c.gaps) << c.name;
    EXPECT_EQ(check.lost_as_injected(), c.lost) << c.name;
    EXPECT_EQ(check.duplicates(), c.duplicates) << c.name;
    EXPECT_EQ(check.restarts(), c.restarts) << c.name;
  }
}

TEST(SoakContinuity, CountsABreakPerLossPerErrorAndAtALockSeam) {
  // Lost: k = 9, 19, ...; errored (skipped by the program): k = 14, 29, ...
  const Injection injection = every(10, 15, 0);
  ContinuityFollower follower(injection);
  // k = 0..31 less the lost 9, 19, 29 (29 is errored too, but the loss comes first).
  follower.follow_lock(0, 29);
  EXPECT_EQ(follower.breaks(), 4u) << "three losses, one errored packet";
  // The next lock starts at counter 0 where 0 (k = 32) was due: no break.
  follower.follow_lock(0, 5);
  EXPECT_EQ(follower.breaks(), 4u);
  // Where 5 is due, a new lock's 0 is a break.
  follower.follow_lock(0, 3);
  EXPECT_EQ(follower.breaks(), 5u);
  // A lock whose filter came late: its first packet is k = 3, where 3 is due.
  follower.follow_lock(3, 4);
  EXPECT_EQ(follower.breaks(), 5u);
  const auto faults = follower.faults_among(30);
  EXPECT_EQ(faults[static_cast<size_t>(Fault::cc_break)], 3u);
  EXPECT_EQ(faults[static_cast<size_t>(Fault::transport_error)], 1u) << "k = 14; 29 was lost";
}

}  // namespace
}  // namespace soak
