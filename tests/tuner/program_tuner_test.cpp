// The program's tuner under its lock: the timer's signal report racing the
// watchdog's re-initialisation, and the final close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fake_driver.h"
#include "log/log_capture.h"
#include "settings/settings.h"
#include "tuner/lifecycle.h"
#include "tuner/tuner.h"

namespace tesmira::tuner_test {
namespace {

using ::testing::ElementsAre;

class ProgramTunerTest : public ::testing::Test {
 protected:
  ProgramTunerTest() {
    reset_fake();
    fake().missing = {"Statistic"};  // GetSignal, whose quality 0 re-tunes
    settings_replace_store(
        {{"tuner", "11778000 V 27500000 3/4"}, {"pids", "256 18"}, {"show_signal_info", "1"}});
    tuner_replace_loader(fake_loader());
    tuner_reset_for_tests();
  }
  ~ProgramTunerTest() override {
    tuner_reset_for_tests();
    settings_replace_store({});
  }

  testing::LogCapture log_{testing::LogThreads::several};
};

TEST_F(ProgramTunerTest, SignalReportWhileReinitialising) {
  ASSERT_TRUE(load_pid_table());
  ASSERT_EQ(tuner_init(), 0);
  constexpr int kRounds = 200;
  std::thread timer([] {
    for (int i = 0; i < kRounds; ++i) show_signal();
  });
  std::thread watchdog([] {
    for (int i = 0; i < kRounds; ++i) tuner_reinit();
  });
  timer.join();
  watchdog.join();
  tuner_close();

  EXPECT_EQ(fake().calls_while_unloaded, 0);
  EXPECT_EQ(fake().loads.size(), static_cast<std::size_t>(kRounds + 1));
  EXPECT_EQ(fake().unloads, kRounds + 1);
  // Every report was whole: the GetSignal line and its re-tune side by side.
  int reports = 0;
  const std::vector<std::string>& calls = fake().calls;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] != "GetSignal()") continue;
    ++reports;
    ASSERT_LT(i + 1, calls.size());
    EXPECT_EQ(calls[i + 1].rfind("SetChannel(", 0), 0U) << i;
  }
  // One report per opening and one per timer tick.
  EXPECT_EQ(reports, 2 * kRounds + 1);
}

TEST_F(ProgramTunerTest, NoReinitAfterTheFinalClose) {
  ASSERT_TRUE(load_pid_table());
  ASSERT_EQ(tuner_init(), 0);
  tuner_close();
  fake().calls.clear();
  log_.clear();
  EXPECT_EQ(tuner_reinit(), kTunerClosed);
  show_signal();
  EXPECT_EQ(fake().loads.size(), 1U);
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_THAT(log_.messages(), ElementsAre("Tuner already closed; re-initialisation skipped."));
}

// A client served while start-up is still on its way may trip the watchdog:
// the tuner is left to start-up, which then opens it as usual.
TEST_F(ProgramTunerTest, NoReinitBeforeStartUpOpensTheTuner) {
  ASSERT_TRUE(load_pid_table());
  log_.clear();
  EXPECT_EQ(tuner_reinit(), kTunerClosed);
  EXPECT_TRUE(fake().loads.empty());
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_THAT(log_.messages(), ElementsAre("Tuner not started yet; re-initialisation skipped."));
  EXPECT_EQ(tuner_init(), 0);
  EXPECT_EQ(fake().loads.size(), 1U);
  EXPECT_EQ(tuner_reinit(), 0);
  EXPECT_EQ(fake().loads.size(), 2U);
}

TEST_F(ProgramTunerTest, SignalReportBeforeTheFirstOpeningDoesNothing) {
  show_signal();
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(ProgramTunerTest, FailedStartThenReinitAfterTheLibraryReturns) {
  ASSERT_TRUE(load_pid_table());
  fake().load_fails = true;
  EXPECT_NE(tuner_init(), 0);
  show_signal();  // nothing loaded: no call
  EXPECT_NE(tuner_reinit(), 0);
  EXPECT_TRUE(fake().calls.empty());
  fake().load_fails = false;
  EXPECT_EQ(tuner_reinit(), 0);
  EXPECT_THAT(fake().calls,
              ElementsAre("CheckForDVB()", "StartDVB()",
                          "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000)",
                          "GetSignal()",
                          "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000)",
                          "SetFilter(18, 2, 1)", "SetFilter(256, 2, 1)"));
  tuner_close();
  EXPECT_EQ(fake().calls_while_unloaded, 0);
}

}  // namespace
}  // namespace tesmira::tuner_test
