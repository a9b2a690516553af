// The tuning parameters and DiSEqC bytes, without a driver.
#include "tuner/channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log/log_capture.h"

namespace tesmira::tuner_test {
namespace {

using ::testing::ElementsAre;

struct CharCase {
  char c;
  std::optional<int32_t> polarisation;
  std::optional<int32_t> fec;
  std::optional<int32_t> modulation;
};

TEST(ChannelItems, CharactersMapAsTheTablesSay) {
  const std::optional<int32_t> none;
  const CharCase cases[] = {
      {'0', 0, none, 0},    {'H', 0, none, none},    {'L', 0, none, none},
      {'h', 0, none, none}, {'l', 0, none, none},    {'1', 1, 1, 1},
      {'R', 1, none, none}, {'V', 1, none, none},    {'r', 1, none, none},
      {'v', 1, none, none}, {'2', none, 2, 2},       {'3', none, 3, 3},
      {'4', none, 4, 4},    {'5', none, 5, none},    {'9', none, 9, none},
      {'A', none, 0, 0},    {'a', none, 0, none},    {'Q', none, none, none},
      {'8', none, 8, none}, {'-', none, none, none}, {'\0', none, none, none},
  };
  for (const CharCase& c : cases) {
    SCOPED_TRACE(std::string("character '") + c.c + "'");
    EXPECT_EQ(polarisation_from_char(c.c), c.polarisation);
    EXPECT_EQ(fec_from_char(c.c), c.fec);
    EXPECT_EQ(modulation_from_char(c.c), c.modulation);
  }
}

TEST(ChannelItems, NamesShownInTheTuningLine) {
  const char* fec[] = {"AUTO", "1/2", "2/3", "3/4", "4/5", "5/6", "6/7", "7/8", "8/9", "9/10"};
  for (int32_t v = 0; v <= 9; ++v) EXPECT_STREQ(fec_name(v), fec[v]) << v;
  EXPECT_STREQ(fec_name(10), "AUTO");
  EXPECT_STREQ(fec_name(-1), "AUTO");
  const char* mod[] = {"AUTO", "QPSK", "8PSK", "16APSK", "32APSK"};
  for (int32_t v = 0; v <= 4; ++v) EXPECT_STREQ(modulation_name(v), mod[v]) << v;
  EXPECT_STREQ(modulation_name(5), "AUTO");
  EXPECT_STREQ(modulation_name(-3), "AUTO");
}

struct DiseqcCase {
  std::vector<std::string> words;
  std::optional<int> mode;  // empty: not accepted
  int data;
};

TEST(Diseqc, WordsGiveModeAndDataByte) {
  const DiseqcCase cases[] = {
      {{}, 0, 0},
      {{"POSITION_A"}, 1, 0},
      {{"POSITION_B"}, 1, 1},
      {{"HIGH_BAND"}, std::nullopt, 0},
      {{"position_a"}, std::nullopt, 0},
      {{"LOW_BAND", "HORIZONTAL", "POSITION_B", "OPTION_A"}, 2, 0xF6},
      {{"HIGH_BAND", "VERTICAL"}, 2, 0xF1},
      {{"HIGH_BAND", "HORIZONTAL", "POSITION_B", "OPTION_B"}, 2, 0xFF},
      {{"LOW_BAND", "VERTICAL"}, 2, 0xF0},
      // Bits are only added: repeats and contradictions are no error.
      {{"HIGH_BAND", "LOW_BAND", "HIGH_BAND"}, 2, 0xF1},
      {{"OPTION_B", "OPTION_A"}, 2, 0xF8},
      {{"LOW_BAND", "high_band"}, std::nullopt, 0},
      {{"LOW_BAND", "POSITION_C"}, std::nullopt, 0},
  };
  for (const DiseqcCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::optional<DiseqcSetup> setup = parse_diseqc(c.words);
    ASSERT_EQ(setup.has_value(), c.mode.has_value());
    if (!setup) continue;
    EXPECT_EQ(setup->diseqc_mode, *c.mode);
    EXPECT_EQ(setup->diseqc_data, c.data);
  }
}

TEST(Diseqc, RawCommands) {
  EXPECT_EQ(diseqc12_command(10), (DiseqcCommand{0xE0, 0x31, 0x6B, 0x0A}));
  EXPECT_EQ(diseqc12_command(0), (DiseqcCommand{0xE0, 0x31, 0x6B, 0x00}));
  EXPECT_EQ(diseqc12_command(255), (DiseqcCommand{0xE0, 0x31, 0x6B, 0xFF}));
  EXPECT_EQ(diseqc11_command(3), (DiseqcCommand{0xE0, 0x10, 0x39, 0xF3}));
  EXPECT_EQ(diseqc11_command(0), (DiseqcCommand{0xE0, 0x10, 0x39, 0xF0}));
  EXPECT_EQ(diseqc11_command(15), (DiseqcCommand{0xE0, 0x10, 0x39, 0xFF}));
}

struct ParamsCase {
  const char* name;
  SettingsStore store;
  int result;  // 0 or nonzero
  ChannelParams expected;
};

TEST(ReadChannelParams, SettingsToParameters) {
  const ChannelParams lnb_default{0, 0, 0, 0, 9750000, 10600000, 11700000, 0};
  const ParamsCase cases[] = {
      {"no tuner", {}, 0, lnb_default},
      {"V and 3/4",
       {{"tuner", "11778000 V 27500000 3/4"}},
       0,
       {11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 0}},
      {"AUTO fec, 8PSK",
       {{"tuner", "12000k,h,22000k,AUTO,2,ignored"}},
       0,
       {12000 << 10, 22000 << 10, 0, 0, 9750000, 10600000, 11700000, 2}},
      {"lnb in hex", {{"lnb", "0x10 2k 3"}}, 0, {0, 0, 0, 0, 16, 2048, 3, 0}},
      {"modulation A", {{"tuner", "1 L 2 9 A"}}, 0, {1, 2, 0, 9, 9750000, 10600000, 11700000, 0}},
  };
  for (const ParamsCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log{testing::LogThreads::several};
    ChannelParams p;
    ASSERT_EQ(read_channel_params(c.store, p), c.result);
    EXPECT_EQ(p.frequency, c.expected.frequency);
    EXPECT_EQ(p.symbol_rate, c.expected.symbol_rate);
    EXPECT_EQ(p.polarisation, c.expected.polarisation);
    EXPECT_EQ(p.fec, c.expected.fec);
    EXPECT_EQ(p.lnb_low, c.expected.lnb_low);
    EXPECT_EQ(p.lnb_high, c.expected.lnb_high);
    EXPECT_EQ(p.lnb_switch, c.expected.lnb_switch);
    EXPECT_EQ(p.modulation, c.expected.modulation);
  }
}

TEST(ReadChannelParams, FailuresLogOnlyTheEchoes) {
  struct Case {
    const char* name;
    SettingsStore store;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"lnb of 2 items", {{"lnb", "1 2"}, {"tuner", "1 V 2 3"}}, {"** conf_list: lnb=1 2"}},
      {"lnb of 4 items", {{"lnb", "1 2 3 4"}}, {"** conf_list: lnb=1 2 3 4"}},
      {"tuner of 3 items",
       {{"tuner", "1 V 2"}},
       {"** conf_list: lnb=9750000 10600000 11700000", "** conf_list: tuner=1 V 2"}},
      {"fec 0",
       {{"tuner", "1 V 2 0"}},
       {"** conf_list: lnb=9750000 10600000 11700000", "** conf_list: tuner=1 V 2 0"}},
      {"modulation a",
       {{"tuner", "1 V 2 3 a"}},
       {"** conf_list: lnb=9750000 10600000 11700000", "** conf_list: tuner=1 V 2 3 a"}},
      {"modulation 8PSK",
       {{"tuner", "1 V 2 3 8PSK"}},
       {"** conf_list: lnb=9750000 10600000 11700000", "** conf_list: tuner=1 V 2 3 8PSK"}},
      {"polarisation X",
       {{"tuner", "1 X 2 3"}},
       {"** conf_list: lnb=9750000 10600000 11700000", "** conf_list: tuner=1 X 2 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log{testing::LogThreads::several};
    ChannelParams p;
    EXPECT_NE(read_channel_params(c.store, p), 0);
    EXPECT_EQ(log.messages(), c.lines);
  }
}

TEST(ReadChannelParams, ModulationClearedWhenTheFifthItemGoes) {
  ChannelParams p;
  p.modulation = 3;
  testing::LogCapture log{testing::LogThreads::several};
  ASSERT_EQ(read_channel_params({{"tuner", "1 V 2 3"}}, p), 0);
  EXPECT_EQ(p.modulation, 0);
  EXPECT_THAT(log.messages(), ElementsAre("** conf_list: lnb=9750000 10600000 11700000",
                                          "** conf_list: tuner=1 V 2 3"));
}

}  // namespace
}  // namespace tesmira::tuner_test
