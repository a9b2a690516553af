/*
 * Checks how one tuner is shared, moved or refused for a wanted transponder, and how the table of
 * SAT>IP sessions hands out stream ids and ends sessions. The decision is a plain function tried
 * row by row. The table is driven with made-up times in milliseconds, so timeouts are checked
 * without any waiting. Within a table test the order of calls matters, since ids and expiry times
 * depend on what was added, removed or kept alive before.
 */
#include "server/satip_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmira {
namespace {

using D = SatipTuneDecision;

const SatipTransponder kA = {1, 11'778'000, SatipPolarisation::vertical};
const SatipTransponder kB = {1, 12'187'500, SatipPolarisation::horizontal};

TEST(SatipSessions, TheTunerIsSharedOnItsTransponderAndMovedOnlyWhenFree) {
  struct Case {
    const char* name;
    SatipTunerNow tuner;
    SatipTransponder wanted;
    // In order: sessions, the classic client, viewers and outputs. One of any kind is enough to
    // refuse a move, while holders of all four kinds together do not stop sharing the same
    // transponder.
    SatipTunerHolders holders;
    D decision;
  };
  const std::vector<Case> table = {
      {"same transponder, held", {true, kA}, kA, {3, true, 2, 1}, D::share},
      {"same transponder, free", {true, kA}, kA, {}, D::share},
      {"another, free", {true, kA}, kB, {}, D::tune},
      {"not tuned yet", {false, {}}, kA, {}, D::tune},
      {"another, a session holds it", {true, kA}, kB, {1, false, 0, 0}, D::refuse},
      {"another, the classic client holds it", {true, kA}, kB, {0, true, 0, 0}, D::refuse},
      {"another, a viewer holds it", {true, kA}, kB, {0, false, 1, 0}, D::refuse},
      {"another, an output holds it", {true, kA}, kB, {0, false, 0, 1}, D::refuse},
      {"another dish, same frequency",
       {true, kA},
       {2, kA.frequency_kHz, kA.polarisation},
       {1},
       D::refuse},
      {"other polarisation",
       {true, kA},
       {1, kA.frequency_kHz, SatipPolarisation::horizontal},
       {1},
       D::refuse},
      {"one kHz off", {true, kA}, {1, kA.frequency_kHz + 1, kA.polarisation}, {1}, D::refuse},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(satip_decide_tuning(c.tuner, c.wanted, c.holders), c.decision);
  }
  // src 1 is what a query without one means.
  SatipTuning t;
  t.frequency_kHz = kA.frequency_kHz;
  t.polarisation = kA.polarisation;
  EXPECT_EQ(satip_transponder_of(t), kA);
}

TEST(SatipSessions, StreamIdsAreTheLowestFree) {
  SatipSessions table;
  ASSERT_NE(table.add("a", 0), nullptr);
  ASSERT_NE(table.add("b", 0), nullptr);
  ASSERT_NE(table.add("c", 0), nullptr);
  EXPECT_EQ(table.add("b", 0), nullptr);  // taken
  EXPECT_EQ(table.add("", 0), nullptr);
  EXPECT_TRUE(table.remove("b"));
  EXPECT_FALSE(table.remove("b"));
  // Ids 1 to 3 went to a, b and c, and removing b freed 2. So d fills the gap, and e, with 1 to 3
  // taken again, gets 4.
  EXPECT_EQ(table.add("d", 0)->stream_id, 2);
  EXPECT_EQ(table.add("e", 0)->stream_id, 4);
  EXPECT_EQ(table.find_stream(2)->id, "d");
  EXPECT_EQ(table.find("c")->stream_id, 3);
  EXPECT_EQ(table.find_stream(9), nullptr);
  // The size grows by one with each add, so the names never repeat and a null here cannot come
  // from a duplicate.
  while (table.size() < kMaxSatipSessions) {
    ASSERT_NE(table.add("s" + std::to_string(table.size()), 0), nullptr);
  }
  EXPECT_EQ(table.add("one too many", 0), nullptr);
}

TEST(SatipSessions, ASessionNotKeptAliveEndsAfterItsTimeout) {
  SatipSessions table;
  table.add("a", 1000);
  table.add("b", 2000);
  EXPECT_EQ(table.next_expiry_ms(), 1000 + kSatipSessionTimeout_ms);
  EXPECT_TRUE(table.keep_alive("a", 30'000));
  EXPECT_FALSE(table.keep_alive("nobody", 30'000));
  // A keep-alive from the past moves nothing back.
  EXPECT_TRUE(table.keep_alive("a", 10'000));
  EXPECT_EQ(table.next_expiry_ms(), 2000 + kSatipSessionTimeout_ms);
  EXPECT_TRUE(table.take_expired(2000 + kSatipSessionTimeout_ms - 1).empty());
  // The limit is inclusive: one millisecond earlier nothing was taken, at the exact time b goes,
  // and a stays because it was kept alive at 30'000.
  std::vector<SatipSession> gone = table.take_expired(2000 + kSatipSessionTimeout_ms);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, "b");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.take_expired(30'000 + kSatipSessionTimeout_ms).size(), 1u);
  EXPECT_EQ(table.next_expiry_ms(), 0);
}

TEST(SatipSessions, HoldersAreTheTunedSessionsButTheAsker) {
  SatipSessions table;
  table.add("a", 0)->tuned = true;
  table.add("b", 0)->tuned = true;
  table.add("c", 0);  // set up, no transponder yet
  EXPECT_EQ(table.holders_except("a"), 1);
  EXPECT_EQ(table.holders_except("c"), 2);
  // No session can have an empty id, as add refuses it, so nobody is left out and both tuned ones
  // count.
  EXPECT_EQ(table.holders_except(""), 2);
}

}  // namespace
}  // namespace tesmira
