// DiSEqC, the tuning line and the channel command against the fake driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "log/log_capture.h"
#include "tuner/channel.h"

namespace tesmira::tuner_test {
namespace {

using ::testing::ElementsAre;

const ChannelParams kVertical34{11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 0};
const ChannelParams k8psk{11778000, 27500000, 0, 2, 9750000, 10600000, 11700000, 2};

struct TuneCase {
  const char* name;
  ChannelParams params;
  SettingsStore store;
  std::set<std::string> missing;
  std::map<std::string, int32_t> results;
  int result;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

std::vector<TuneCase> tune_cases() {
  const std::string plain = "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000)";
  const std::string line34 = "Freq=11778000 SR=27500000 Pol=V/R FEC=3/4 Modulation=AUTO";
  const std::string line8 = "Freq=11778000 SR=27500000 Pol=H/L FEC=2/3 Modulation=8PSK";
  const std::string ex = "SetChannelEx(11778000, 27500000, 0, 2, 9750000, 10600000, 11700000, 2)";
  const std::string plain8 = "SetChannel(11778000, 27500000, 0, 2, 9750000, 10600000, 11700000)";
  auto echoes = [](const char* diseqc, int port, int position) {
    return std::vector<std::string>{std::string("** conf_list: diseqc=") + diseqc,
                                    "** conf_int: diseqc11=" + std::to_string(port),
                                    "** conf_int: diseqc12=" + std::to_string(position)};
  };
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"no modulation uses SetChannel even with SetChannelEx present",
       kVertical34,
       {},
       {},
       {},
       0,
       {plain},
       with(echoes("", -1, -1), {line34})},
      {"modulation with SetChannelEx",
       k8psk,
       {},
       {},
       {},
       0,
       {ex},
       with(echoes("", -1, -1), {line8})},
      {"modulation without SetChannelEx",
       k8psk,
       {},
       {"SetChannelEx"},
       {},
       0,
       {plain8},
       with(echoes("", -1, -1),
            {line8, "Can't set modulation type ! SetChannelEx not supported."})},
      {"SetChannelEx refused: no SetChannel",
       k8psk,
       {},
       {},
       {{"SetChannelEx", 0}},
       1,
       {ex},
       with(echoes("", -1, -1),
            {line8,
             "SetChannelEx(11778000, 27500000, 0, 2, 9750000, 10600000, 11700000, 2) failed."})},
      {"SetChannel refused",
       kVertical34,
       {},
       {},
       {{"SetChannel", 0}},
       1,
       {plain},
       with(echoes("", -1, -1),
            {line34, "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000) failed."})},
      {"position 10",
       kVertical34,
       {{"diseqc12", "10"}},
       {},
       {},
       0,
       {"SendDiseqCmd(E0 31 6B 0A, 4)", plain},
       with(echoes("", -1, 10),
            {"DiseqC 1.2 position = 10", "Send DiseqC command: E0 31 6B 0A", line34})},
      {"port 3",
       kVertical34,
       {{"diseqc11", "3"}},
       {},
       {},
       0,
       {"SendDiseqCmd(E0 10 39 F3, 4)", plain},
       with(echoes("", 3, -1),
            {"DiseqC 1.1 port = 3", "Send DiseqC command: E0 10 39 F3", line34})},
      {"position before port, both refused, tuning goes on",
       kVertical34,
       {{"diseqc11", "15"}, {"diseqc12", "255"}},
       {},
       {{"SendDiseqCmd", 0}},
       0,
       {"SendDiseqCmd(E0 31 6B FF, 4)", "SendDiseqCmd(E0 10 39 FF, 4)", plain},
       with(echoes("", 15, 255),
            {"DiseqC 1.2 position = 255", "Send DiseqC command: E0 31 6B FF",
             "SendDiseqCmd failed.", "DiseqC 1.1 port = 15", "Send DiseqC command: E0 10 39 FF",
             "SendDiseqCmd failed.", line34})},
      {"out of range sends nothing",
       kVertical34,
       {{"diseqc11", "16"}, {"diseqc12", "256"}},
       {},
       {},
       0,
       {plain},
       with(echoes("", 16, 256), {line34})},
      {"position 0 and port 0 are sent",
       kVertical34,
       {{"diseqc11", "0"}, {"diseqc12", "0"}},
       {},
       {},
       0,
       {"SendDiseqCmd(E0 31 6B 00, 4)", "SendDiseqCmd(E0 10 39 F0, 4)", plain},
       with(echoes("", 0, 0), {"DiseqC 1.2 position = 0", "Send DiseqC command: E0 31 6B 00",
                               "DiseqC 1.1 port = 0", "Send DiseqC command: E0 10 39 F0", line34})},
      {"without SendDiseqCmd the settings are read but nothing sent",
       kVertical34,
       {{"diseqc11", "3"}, {"diseqc12", "10"}},
       {"SendDiseqCmd"},
       {},
       0,
       {plain},
       with(echoes("", 3, 10), {line34})},
      {"committed switches",
       kVertical34,
       {{"diseqc", "LOW_BAND HORIZONTAL POSITION_B OPTION_A"}},
       {},
       {},
       0,
       {"SendDiSEqC(2, 246)", plain},
       with(echoes("LOW_BAND HORIZONTAL POSITION_B OPTION_A", -1, -1), {line34})},
      {"position B after the raw commands",
       kVertical34,
       {{"diseqc", "POSITION_B"}, {"diseqc11", "1"}},
       {},
       {},
       0,
       {"SendDiseqCmd(E0 10 39 F1, 4)", "SendDiSEqC(1, 1)", plain},
       with(echoes("POSITION_B", 1, -1),
            {"DiseqC 1.1 port = 1", "Send DiseqC command: E0 10 39 F1", line34})},
      {"SendDiSEqC refused, tuning goes on",
       kVertical34,
       {{"diseqc", "POSITION_A"}},
       {},
       {{"SendDiSEqC", 0}},
       0,
       {"SendDiSEqC(1, 0)", plain},
       with(echoes("POSITION_A", -1, -1), {"SendDiSEqC(1, 0) failed.", line34})},
      {"incorrect diseqc: nothing sent, no more lookups",
       kVertical34,
       {{"diseqc", "HIGH_BAND"}, {"diseqc11", "3"}},
       {},
       {},
       1,
       {},
       {"** conf_list: diseqc=HIGH_BAND", "incorrect diseqc",
        "diseqc word \"HIGH_BAND\" not understood alone; a single word is POSITION_A or "
        "POSITION_B"}},
      {"lower-case position is incorrect",
       kVertical34,
       {{"diseqc", "position_a"}},
       {},
       {},
       1,
       {},
       {"** conf_list: diseqc=position_a", "incorrect diseqc",
        "diseqc word \"position_a\" not understood alone; a single word is POSITION_A or "
        "POSITION_B"}},
      {"unknown word among several",
       kVertical34,
       {{"diseqc", "LOW_BAND,WEST"}},
       {},
       {},
       1,
       {},
       {"** conf_list: diseqc=LOW_BAND WEST", "incorrect diseqc",
        "diseqc word \"WEST\" not understood; known words: LOW_BAND HIGH_BAND VERTICAL "
        "HORIZONTAL POSITION_A POSITION_B OPTION_A OPTION_B"}},
  };
}

TEST(TunerTune, CommandsAndLines) {
  for (const TuneCase& c : tune_cases()) {
    SCOPED_TRACE(c.name);
    TunerDriver driver = fake_driver(c.missing);
    fake().results = c.results;
    testing::LogCapture log{testing::LogThreads::several};
    EXPECT_EQ(tuner_tune(driver, c.params, c.store) != 0, c.result != 0);
    EXPECT_EQ(fake().calls, c.calls);
    EXPECT_EQ(log.messages(), c.log);
  }
}

TEST(TunerTune, RetuneRepeatsTheCommandWithoutTheWarning) {
  TunerDriver driver = fake_driver({"SetChannelEx"});
  testing::LogCapture log{testing::LogThreads::several};
  tuner_retune(driver, k8psk);
  EXPECT_THAT(fake().calls,
              ElementsAre("SetChannel(11778000, 27500000, 0, 2, 9750000, 10600000, 11700000)"));
  EXPECT_TRUE(log.messages().empty());

  fake().results["SetChannel"] = 0;
  tuner_retune(driver, ChannelParams{});
  EXPECT_THAT(log.messages(), ElementsAre("SetChannel(0, 0, 0, 0, 0, 0, 0) failed."));
}

TEST(TunerTune, RetuneUsesSetChannelExForAModulation) {
  TunerDriver driver = fake_driver({});
  fake().results["SetChannelEx"] = 0;
  testing::LogCapture log{testing::LogThreads::several};
  tuner_retune(driver, k8psk);
  EXPECT_THAT(fake().calls, ElementsAre("SetChannelEx(11778000, 27500000, 0, 2, 9750000, "
                                        "10600000, 11700000, 2)"));
  EXPECT_THAT(log.messages(), ElementsAre("SetChannelEx(11778000, 27500000, 0, 2, 9750000, "
                                          "10600000, 11700000, 2) failed."));
}

TEST(TunerTune, RetuneWithoutALibraryCallsNothing) {
  reset_fake();
  testing::LogCapture log{testing::LogThreads::several};
  tuner_retune(TunerDriver{}, kVertical34);
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace tesmira::tuner_test
