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

// A wrong number of items fails with the echoes alone; an item its field's
// table lacks fails with a line that names it and what is accepted.
TEST(ReadChannelParams, FailuresLogTheEchoesAndTheItemNotUnderstood) {
  const std::string lnb = "** conf_list: lnb=9750000 10600000 11700000";
  const std::string pol =
      "; accepted: H, L or 0 (horizontal, circular left), V, R or 1 (vertical, circular right), "
      "the letters in either case";
  const std::string fec = "; accepted: AUTO (or A), 1/2, 2/3, 3/4, 4/5, 5/6, 6/7, 7/8, 8/9, 9/10";
  const std::string mod = "; accepted: 0 or A (AUTO), 1 (QPSK), 2 (8PSK), 3 (16APSK), 4 (32APSK)";
  const std::string lnb_needs =
      "lnb needs exactly three numbers in kHz, the low-band and high-band oscillators and the "
      "band switch (9750000 10600000 11700000 for a universal LNB), not ";
  struct Case {
    const char* name;
    SettingsStore store;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"lnb of 2 items",
       {{"lnb", "1 2"}, {"tuner", "1 V 2 3"}},
       {"** conf_list: lnb=1 2", lnb_needs + "2."}},
      {"lnb of 4 items", {{"lnb", "1 2 3 4"}}, {"** conf_list: lnb=1 2 3 4", lnb_needs + "4."}},
      {"lnb empty", {{"lnb", ","}}, {"** conf_list: lnb=", lnb_needs + "0."}},
      {"tuner of 3 items", {{"tuner", "1 V 2"}}, {lnb, "** conf_list: tuner=1 V 2"}},
      {"fec 0",
       {{"tuner", "1 V 2 0"}},
       {lnb, "** conf_list: tuner=1 V 2 0", "tuner item \"0\" is no FEC" + fec}},
      {"modulation a",
       {{"tuner", "1 V 2 3 a"}},
       {lnb, "** conf_list: tuner=1 V 2 3 a", "tuner item \"a\" is no modulation" + mod}},
      {"modulation 8PSK",
       {{"tuner", "1 V 2 3 8PSK"}},
       {lnb, "** conf_list: tuner=1 V 2 3 8PSK", "tuner item \"8PSK\" is no modulation" + mod}},
      {"polarisation X",
       {{"tuner", "1 X 2 3"}},
       {lnb, "** conf_list: tuner=1 X 2 3", "tuner item \"X\" is no polarisation" + pol}},
      {"polarisation circular",
       {{"tuner", "1 circular 2 3"}},
       {lnb, "** conf_list: tuner=1 circular 2 3",
        "tuner item \"circular\" is no polarisation" + pol}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log{testing::LogThreads::several};
    ChannelParams p;
    EXPECT_NE(read_channel_params(c.store, p), 0);
    EXPECT_EQ(log.messages(), c.lines);
  }
}

// Items that say more than the one character read from them are warned,
// after the echo of the list, in the order of the items; the parameters are
// what the characters give.
TEST(ReadChannelParams, ItemsReadInPartAreWarned) {
  struct Case {
    const char* tuner;
    std::vector<std::string> warnings;
  };
  const std::string fec_rest =
      ": only its first character counts; AUTO lets the receiver find a rate other than 1/2 2/3 "
      "3/4 4/5 5/6 6/7 7/8 8/9 9/10";
  const std::string mod_rest =
      ": only its first character counts; write AUTO, or 1 for QPSK, 2 for 8PSK, 3 for 16APSK, 4 "
      "for 32APSK";
  const Case cases[] = {
      // Said in full: no warning.
      {"11778000 V 27500000 3/4", {}},
      {"11778000 vertical 27500000 9/10 AUTO", {}},
      {"11778000 H/L 27500000 Auto 3", {}},
      {"11778000 Right 27500000 auto A", {}},
      // Read by their first character only.
      {"11778000 V 27500000 3/5", {"warning: tuner item \"3/5\" read as FEC 3/4" + fec_rest}},
      {"11778000 V 27500000 34", {"warning: tuner item \"34\" read as FEC 3/4" + fec_rest}},
      {"11778000 V 27500000 3/4 16APSK",
       {"warning: tuner item \"16APSK\" read as modulation QPSK" + mod_rest}},
      {"11778000 Vx 27500000 3/4",
       {"warning: tuner item \"Vx\" read as polarisation V/R: only its first character counts"}},
      // Numbers that are not wholly numbers, then the characters, item by item.
      // The M of MHz is a multiplier: 11778 << 20 in 32 bits.
      {"11778MHz V 27.5M 3/5",
       {"warning: tuner item \"11778MHz\" read as -534773760",
        "warning: tuner item \"27.5M\" read as 27",
        "warning: tuner item \"3/5\" read as FEC 3/4" + fec_rest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tuner);
    testing::LogCapture log{testing::LogThreads::several};
    ChannelParams p;
    ASSERT_EQ(read_channel_params({{"tuner", c.tuner}}, p), 0);
    std::vector<std::string> lines{"** conf_list: lnb=9750000 10600000 11700000",
                                   std::string("** conf_list: tuner=") + c.tuner};
    lines.insert(lines.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(log.messages(), lines);
  }
}

// lnb items are numbers too.
TEST(ReadChannelParams, LnbItemsThatAreNotWhollyNumbersAreWarned) {
  testing::LogCapture log{testing::LogThreads::several};
  ChannelParams p;
  ASSERT_EQ(read_channel_params({{"lnb", "9750 10600000 11.7G"}}, p), 0);
  EXPECT_EQ(p.lnb_low, 9750);
  EXPECT_EQ(p.lnb_switch, 11);
  EXPECT_THAT(log.messages(),
              ElementsAre("** conf_list: lnb=9750 10600000 11.7G",
                          "warning: lnb item \"11.7G\" read as 11", "** conf_list: tuner="));
}

TEST(ReadChannelParams, ModulationClearedWhenTheFifthItemGoes) {
  ChannelParams p;
  p.modulation = 3;
  testing::LogCapture log{testing::LogThreads::several};
  ASSERT_EQ(read_channel_params({{"tuner", "11778000 V 2 3"}}, p), 0);
  EXPECT_EQ(p.modulation, 0);
  EXPECT_THAT(log.messages(), ElementsAre("** conf_list: lnb=9750000 10600000 11700000",
                                          "** conf_list: tuner=11778000 V 2 3"));
}

// A frequency that was written in MHz is warned after the echo, and passed on
// as it is; from 100000 kHz on, and when the tuning fails anyway, nothing is said.
TEST(ReadChannelParams, AFrequencyInMegahertzIsWarned) {
  struct Case {
    const char* tuner;
    int result;
    std::vector<std::string> after_echo;
  };
  const Case cases[] = {
      {"11778 V 27500000 3/4",
       0,
       {"warning: tuner frequency 11778 looks like MHz; the frequencies are in kHz (11778000)."}},
      {"99999 V 27500000 3/4",
       0,
       {"warning: tuner frequency 99999 looks like MHz; the frequencies are in kHz (99999000)."}},
      {"100000 V 27500000 3/4", 0, {}},
      {"11778000 V 27500000 3/4", 0, {}},
      {"-5 V 27500000 3/4", 0, {}},
      {"11778 X 27500000 3/4", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tuner);
    testing::LogCapture log{testing::LogThreads::several};
    ChannelParams p;
    EXPECT_EQ(read_channel_params({{"tuner", c.tuner}}, p) != 0, c.result != 0);
    std::vector<std::string> m = log.messages();
    ASSERT_GE(m.size(), 2U);
    if (c.result == 0) {
      EXPECT_EQ(std::vector<std::string>(m.begin() + 2, m.end()), c.after_echo);
    } else {
      EXPECT_EQ(m.size(), 3U);  // the echoes and the item not understood
    }
  }
}

}  // namespace
}  // namespace tesmira::tuner_test
