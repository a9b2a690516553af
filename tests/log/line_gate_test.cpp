#include "log/line_gate.h"

#include <gtest/gtest.h>

namespace tesmira {
namespace {

TEST(LineGate, FirstThenOnceAGapWithTheCountHeldBack) {
  LineGate gate{1000};
  EXPECT_TRUE(gate.pass(0));
  EXPECT_EQ(gate.held_back(), 0);
  EXPECT_FALSE(gate.pass(10));
  EXPECT_FALSE(gate.pass(999));
  EXPECT_TRUE(gate.pass(1000));
  EXPECT_EQ(gate.held_back(), 2);
  EXPECT_TRUE(gate.pass(5000));
  EXPECT_EQ(gate.held_back(), 0);
}

}  // namespace
}  // namespace tesmira
