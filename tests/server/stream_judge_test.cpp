#include "server/stream_judge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesmira {
namespace {

// One look of the judge, or a restart after a re-initialisation.
struct Look {
  int64_t now_ms;
  uint64_t arrived;
  bool judging = true;
  bool fires = false;
  bool restart = false;
};

struct Case {
  std::string name;
  int32_t max_buffering_time;
  int32_t kicker_stream_speed;
  std::vector<Look> looks;
};

// A stream of 10000 bytes/s judged against 20000 is slow, against 5000 not.
const std::vector<Case> kCases = {
    {"the first batch time never fires, later slow ones do",
     1000,
     20000,
     {{0, 0}, {1000, 10000}, {2000, 20000, true, true}, {3000, 30000, true, true}}},
    {"a stream fast enough never fires",
     1000,
     5000,
     {{0, 0}, {1000, 10000}, {2000, 20000}, {3000, 30000}}},
    {"looks within a batch time judge nothing",
     1000,
     20000,
     {{0, 0}, {1000, 10000}, {1500, 10000}, {1999, 10000}, {2000, 10000, true, true}}},
    {"a stall after a good batch time fires",
     1000,
     5000,
     {{0, 0}, {1000, 10000}, {2000, 10000, true, true}}},
    {"no one to judge for: the part of a batch time is dropped",
     1000,
     20000,
     {{0, 0},
      {1000, 10000},
      {1500, 10000, false},
      // A fresh batch time from here: the half second before is not judged.
      {1600, 10000},
      {2500, 10000},
      {2600, 20000, true, true}}},
    {"a judged batch time arms the judge for good",
     1000,
     20000,
     {{0, 0}, {1000, 10000}, {1200, 10000, false}, {1300, 10000}, {2300, 20000, true, true}}},
    {"the re-initialisation's wait is no part of the next batch time",
     1000,
     5000,
     {{0, 0},
      {1000, 10000},
      {2000, 10000, true, true},
      {9000, 10000, true, false, true},
      {10000, 20000}}},
    {"short batches are judged together once they cover the rate window",
     5,
     20000,
     {{0, 0},
      {5, 50},
      {10, 100},
      {50, 500},
      // The first batch armed the judge; the window is judged once full.
      {100, 1000, true, true},
      {150, 1500},
      {200, 2000, true, true}}},
    {"a zero threshold never fires", 1000, 0, {{0, 0}, {1000, 0}, {2000, 0}, {3000, 0}}},
};

TEST(StreamJudge, JudgesTheArrivalOverEachBatchTime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StreamJudge judge(c.max_buffering_time, c.kicker_stream_speed);
    for (size_t i = 0; i < c.looks.size(); ++i) {
      SCOPED_TRACE(i);
      const Look& l = c.looks[i];
      if (l.restart) {
        judge.restart(l.now_ms, l.arrived);
        continue;
      }
      EXPECT_EQ(judge.look(l.now_ms, l.arrived, l.judging), l.fires);
    }
  }
}

}  // namespace
}  // namespace tesmira
