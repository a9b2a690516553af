#include "linuxdvb/src/tuning.h"

#include <gtest/gtest.h>

namespace kldvb {
namespace {

constexpr int32_t kLow = 9750000;
constexpr int32_t kHigh = 10600000;
constexpr int32_t kSwitch = 11700000;

TEST(LinuxDvbLnb, IntermediateFrequencyBandToneAndVoltage) {
  struct Case {
    int32_t frequency, polarisation, low, high, sw;
    uint32_t if_khz;
    bool high_band;
    fe_sec_tone_mode tone;
    fe_sec_voltage voltage;
  } cases[] = {
      // Universal LNB: low band below the switch frequency, high band from it on.
      {11778000, 1, kLow, kHigh, kSwitch, 1178000, true, SEC_TONE_ON, SEC_VOLTAGE_13},
      {11700000, 0, kLow, kHigh, kSwitch, 1100000, true, SEC_TONE_ON, SEC_VOLTAGE_18},
      {11699999, 0, kLow, kHigh, kSwitch, 1949999, false, SEC_TONE_OFF, SEC_VOLTAGE_18},
      {10714000, 1, kLow, kHigh, kSwitch, 964000, false, SEC_TONE_OFF, SEC_VOLTAGE_13},
      // A single-oscillator LNB: the low oscillator, never the tone.
      {12500000, 0, 10750000, 0, 0, 1750000, false, SEC_TONE_OFF, SEC_VOLTAGE_18},
      // C band: the oscillator above the signal.
      {3800000, 1, 5150000, 0, 0, 1350000, false, SEC_TONE_OFF, SEC_VOLTAGE_13},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto lnb =
        lnb_setting({c.frequency, 27500000, c.polarisation, 0, c.low, c.high, c.sw, 0}, error);
    ASSERT_TRUE(lnb) << c.frequency << ": " << error;
    EXPECT_EQ(lnb->if_khz, c.if_khz) << c.frequency;
    EXPECT_EQ(lnb->high_band, c.high_band) << c.frequency;
    EXPECT_EQ(lnb->tone, c.tone) << c.frequency;
    EXPECT_EQ(lnb->voltage, c.voltage) << c.frequency;
  }
}

TEST(LinuxDvbLnb, RejectsValuesNoLnbHas) {
  struct Case {
    Channel c;
    const char* error;
  } cases[] = {
      {{11778000, 27500000, 2, 0, kLow, kHigh, kSwitch, 0},
       "polarisation 2 is neither 0 (H/L) nor 1 (V/R)"},
      {{0, 27500000, 0, 0, kLow, kHigh, kSwitch, 0},
       "frequency and LNB values must be positive kHz"},
      {{11778000, 27500000, 0, 0, -1, kHigh, kSwitch, 0},
       "frequency and LNB values must be positive kHz"},
      {{9750000, 27500000, 0, 0, kLow, kHigh, kSwitch, 0},
       "frequency 9750000 kHz equals the LNB oscillator"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(lnb_setting(c.c, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(LinuxDvbTuning, DeliverySystemFollowsModulation) {
  const std::vector<fe_delivery_system> both{SYS_DVBS, SYS_DVBS2};
  const std::vector<fe_delivery_system> s_only{SYS_DVBS};
  using V = std::vector<fe_delivery_system>;
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in reading order
  struct Case {
    int32_t modulation;
    V offered;
    bool dvbs2_only;
    V attempts;
  } cases[] = {
      {0, both, false, {SYS_DVBS2, SYS_DVBS}},  // AUTO: DVB-S2 first, then DVB-S
      {0, s_only, false, {SYS_DVBS}},
      {1, both, false, {SYS_DVBS}},
      {2, both, false, {SYS_DVBS2}},
      {3, both, false, {SYS_DVBS2}},
      {4, both, false, {SYS_DVBS2}},
      {2, s_only, false, {}},
      {5, both, false, {}},
      {-1, both, false, {}},
      {0, {SYS_DVBT, SYS_DVBT2}, false, {}},
      // A multistream transponder: DVB-S2 alone, QPSK being DVB-S2's too.
      {0, both, true, {SYS_DVBS2}},
      {1, both, true, {SYS_DVBS2}},
      {4, both, true, {SYS_DVBS2}},
      {0, s_only, true, {}},
      {5, both, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delivery_attempts(c.modulation, c.offered, c.dvbs2_only), c.attempts)
        << c.modulation << (c.dvbs2_only ? " DVB-S2 only" : "");
  }
}

std::vector<std::pair<uint32_t, uint32_t>> pairs(const std::vector<dtv_property>& props) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  out.reserve(props.size());
  for (const dtv_property& p : props) out.emplace_back(p.cmd, p.u.data);
  return out;
}

TEST(LinuxDvbTuning, PropertyListFromClearToTune) {
  using P = std::vector<std::pair<uint32_t, uint32_t>>;
  Dvbs2Settings multistream;
  multistream.stream_id = 5;
  multistream.pls_gold = 131070;
  multistream.rolloff = ROLLOFF_20;
  multistream.pilot = PILOT_ON;
  Dvbs2Settings isi_only;
  isi_only.stream_id = 0;
  Dvbs2Settings pls_only;
  pls_only.pls_gold = 8;
  struct Case {
    const char* name;
    fe_delivery_system system;
    int32_t fec, modulation;
    Dvbs2Settings s2;
    P props;
  } cases[] = {
      {"DVB-S",
       SYS_DVBS,
       3,
       1,
       {},
       {{DTV_CLEAR, 0},
        {DTV_DELIVERY_SYSTEM, SYS_DVBS},
        {DTV_FREQUENCY, 1178000},
        {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_3_4},
        {DTV_MODULATION, QPSK},
        {DTV_INVERSION, INVERSION_AUTO},
        {DTV_TUNE, 0}}},
      {"DVB-S2",
       SYS_DVBS2,
       9,
       2,
       {},
       {{DTV_CLEAR, 0},
        {DTV_DELIVERY_SYSTEM, SYS_DVBS2},
        {DTV_FREQUENCY, 1178000},
        {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_9_10},
        {DTV_MODULATION, PSK_8},
        {DTV_INVERSION, INVERSION_AUTO},
        {DTV_PILOT, PILOT_AUTO},
        {DTV_ROLLOFF, ROLLOFF_AUTO},
        {DTV_TUNE, 0}}},
      // The input stream with the gold code in the older packing, and the code alone.
      {"DVB-S2 multistream",
       SYS_DVBS2,
       0,
       1,
       multistream,
       {{DTV_CLEAR, 0},
        {DTV_DELIVERY_SYSTEM, SYS_DVBS2},
        {DTV_FREQUENCY, 1178000},
        {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_AUTO},
        {DTV_MODULATION, QPSK},
        {DTV_INVERSION, INVERSION_AUTO},
        {DTV_PILOT, PILOT_ON},
        {DTV_ROLLOFF, ROLLOFF_20},
        {DTV_STREAM_ID, 5 | (131070U << 8) | (1U << 26)},
        {DTV_SCRAMBLING_SEQUENCE_INDEX, 131070},
        {DTV_TUNE, 0}}},
      {"DVB-S2, stream 0 without PLS",
       SYS_DVBS2,
       0,
       0,
       isi_only,
       {{DTV_CLEAR, 0},
        {DTV_DELIVERY_SYSTEM, SYS_DVBS2},
        {DTV_FREQUENCY, 1178000},
        {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_AUTO},
        {DTV_MODULATION, QAM_AUTO},
        {DTV_INVERSION, INVERSION_AUTO},
        {DTV_PILOT, PILOT_AUTO},
        {DTV_ROLLOFF, ROLLOFF_AUTO},
        {DTV_STREAM_ID, 0},
        {DTV_TUNE, 0}}},
      // Without an input stream the older packing has nothing to carry the code in.
      {"DVB-S2, PLS without a stream",
       SYS_DVBS2,
       0,
       0,
       pls_only,
       {{DTV_CLEAR, 0},
        {DTV_DELIVERY_SYSTEM, SYS_DVBS2},
        {DTV_FREQUENCY, 1178000},
        {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_AUTO},
        {DTV_MODULATION, QAM_AUTO},
        {DTV_INVERSION, INVERSION_AUTO},
        {DTV_PILOT, PILOT_AUTO},
        {DTV_ROLLOFF, ROLLOFF_AUTO},
        {DTV_SCRAMBLING_SEQUENCE_INDEX, 8},
        {DTV_TUNE, 0}}},
      // DVB-S has no roll-off, pilot or streams to choose: the AUTO fallback carries none.
      {"DVB-S with DVB-S2 settings",
       SYS_DVBS,
       0,
       0,
       multistream,
       {{DTV_CLEAR, 0},
        {DTV_DELIVERY_SYSTEM, SYS_DVBS},
        {DTV_FREQUENCY, 1178000},
        {DTV_SYMBOL_RATE, 27500000},
        {DTV_INNER_FEC, FEC_AUTO},
        {DTV_MODULATION, QPSK},
        {DTV_INVERSION, INVERSION_AUTO},
        {DTV_TUNE, 0}}},
  };
  for (const Case& c : cases) {
    std::string error;
    const Channel ch{11778000, 27500000, 1, c.fec, kLow, kHigh, kSwitch, c.modulation};
    EXPECT_EQ(pairs(tune_properties(c.system, ch, 1178000, c.s2, error)), c.props) << c.name;
  }
}

TEST(LinuxDvbTuning, CodeRatesAndModulations) {
  const fe_code_rate fecs[] = {FEC_AUTO, FEC_1_2, FEC_2_3, FEC_3_4, FEC_4_5,
                               FEC_5_6,  FEC_6_7, FEC_7_8, FEC_8_9, FEC_9_10};
  const fe_modulation s2[] = {QAM_AUTO, QPSK, PSK_8, APSK_16, APSK_32};
  for (int32_t fec = 0; fec <= 9; ++fec) {
    std::string error;
    const auto props =
        tune_properties(SYS_DVBS, {11778000, 27500000, 1, fec, 0, 0, 0, 0}, 1, {}, error);
    ASSERT_EQ(props.size(), 8U);
    EXPECT_EQ(props[4].u.data, static_cast<uint32_t>(fecs[fec])) << fec;
  }
  for (int32_t m = 0; m <= 4; ++m) {
    std::string error;
    const auto props =
        tune_properties(SYS_DVBS2, {11778000, 27500000, 1, 0, 0, 0, 0, m}, 1, {}, error);
    ASSERT_EQ(props.size(), 10U);
    EXPECT_EQ(props[5].u.data, static_cast<uint32_t>(s2[m])) << m;
  }
  struct Bad {
    int32_t fec, symbol_rate;
    const char* error;
  } bad[] = {{10, 27500000, "FEC 10 is outside 0 to 9"},
             {-1, 27500000, "FEC -1 is outside 0 to 9"},
             {0, 0, "symbol rate 0 is not positive"}};
  for (const Bad& b : bad) {
    std::string error;
    EXPECT_TRUE(
        tune_properties(SYS_DVBS, {11778000, b.symbol_rate, 1, b.fec, 0, 0, 0, 0}, 1, {}, error)
            .empty());
    EXPECT_EQ(error, b.error);
  }
}

TEST(LinuxDvbDiseqc, SequenceOrderAndPauses) {
  Settings s;
  s.pause_after_voltage_ms = 11;
  s.pause_after_command_ms = 12;
  s.pause_after_burst_ms = 13;
  LnbSetting high;
  high.tone = SEC_TONE_ON;
  high.voltage = SEC_VOLTAGE_18;
  using K = SecStep::Kind;
  using Steps = std::vector<SecStep>;
  PendingDiseqc commands_and_burst;
  commands_and_burst.commands = {{0xE0, 0x31, 0x6B, 0x0A}, {0xE0, 0x10, 0x38, 0xF6}};
  commands_and_burst.burst = SEC_MINI_B;
  PendingDiseqc burst_only;
  burst_only.burst = SEC_MINI_A;
  struct Case {
    const char* name;
    PendingDiseqc pending;
    Steps steps;
  } cases[] = {
      {"nothing to send",
       {},
       {{K::tone, SEC_TONE_OFF, {}}, {K::voltage, SEC_VOLTAGE_18, {}}, {K::tone, SEC_TONE_ON, {}}}},
      {"commands and burst",
       commands_and_burst,
       {{K::tone, SEC_TONE_OFF, {}},
        {K::voltage, SEC_VOLTAGE_18, {}},
        {K::pause, 11, {}},
        {K::command, 0, {0xE0, 0x31, 0x6B, 0x0A}},
        {K::pause, 12, {}},
        {K::command, 0, {0xE0, 0x10, 0x38, 0xF6}},
        {K::pause, 12, {}},
        {K::burst, SEC_MINI_B, {}},
        {K::pause, 13, {}},
        {K::tone, SEC_TONE_ON, {}}}},
      {"burst only",
       burst_only,
       {{K::tone, SEC_TONE_OFF, {}},
        {K::voltage, SEC_VOLTAGE_18, {}},
        {K::pause, 11, {}},
        {K::burst, SEC_MINI_A, {}},
        {K::pause, 13, {}},
        {K::tone, SEC_TONE_ON, {}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sec_sequence(c.pending, high, s), c.steps) << c.name;
}

TEST(LinuxDvbDiseqc, HighVoltageSingleCableAndStopSequences) {
  Settings s;
  s.pause_after_voltage_ms = 11;
  s.pause_after_command_ms = 12;
  LnbSetting low_v;
  using K = SecStep::Kind;
  using Steps = std::vector<SecStep>;
  const std::vector<uint8_t> change{0xE0, 0x10, 0x5A, 0x04, 0xF7};
  Settings high = s;
  high.high_lnb_voltage = true;
  EXPECT_EQ(sec_sequence({}, low_v, high), (Steps{{K::tone, SEC_TONE_OFF, {}},
                                                  {K::high_voltage, 1, {}},
                                                  {K::voltage, SEC_VOLTAGE_13, {}},
                                                  {K::tone, SEC_TONE_OFF, {}}}));
  // 18 V only while the command goes out, 13 V before and after.
  const Steps single{{K::tone, SEC_TONE_OFF, {}}, {K::voltage, SEC_VOLTAGE_13, {}},
                     {K::pause, 11, {}},          {K::voltage, SEC_VOLTAGE_18, {}},
                     {K::pause, 11, {}},          {K::command, 0, change},
                     {K::pause, 12, {}},          {K::voltage, SEC_VOLTAGE_13, {}}};
  EXPECT_EQ(unicable_sequence(change, s), single);
  Steps single_high = single;
  single_high.insert(single_high.begin() + 1, {K::high_voltage, 1, {}});
  EXPECT_EQ(unicable_sequence(change, high), single_high);

  Settings unicable = s;
  unicable.unicable = {UnicableStandard::en50494, 0, 1210, 0, std::nullopt};
  const std::vector<uint8_t> off{0xE0, 0x10, 0x5A, 0x00, 0x00};
  const Steps switch_off{{K::voltage, SEC_VOLTAGE_18, {}},
                         {K::pause, 11, {}},
                         {K::command, 0, off},
                         {K::pause, 12, {}}};
  Settings keep = s;
  keep.keep_lnb_power = true;
  Settings unicable_keep = unicable;
  unicable_keep.keep_lnb_power = true;
  Steps off_after = switch_off;
  off_after.push_back({K::voltage, SEC_VOLTAGE_OFF, {}});
  Steps thirteen_after = switch_off;
  thirteen_after.push_back({K::voltage, SEC_VOLTAGE_13, {}});
  struct Case {
    const char* name;
    Settings settings;
    bool band_taken;
    Steps steps;
  } cases[] = {
      {"dish", s, true, {{K::voltage, SEC_VOLTAGE_OFF, {}}}},
      {"dish, power kept", keep, true, {}},
      {"single cable", unicable, true, off_after},
      {"single cable, never tuned", unicable, false, {{K::voltage, SEC_VOLTAGE_OFF, {}}}},
      {"single cable, power kept", unicable_keep, true, thirteen_after},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stop_sequence(c.settings, c.band_taken), c.steps) << c.name;
  }
}

TEST(LinuxDvbDiseqc, ModesAndRawCommands) {
  struct Case {
    int32_t mode, data;
    bool ok;
    std::vector<std::vector<uint8_t>> commands;
    std::optional<fe_sec_mini_cmd> burst;
  } cases[] = {
      {1, 0, true, {}, SEC_MINI_A},
      {1, 1, true, {}, SEC_MINI_B},
      {1, 2, false, {}, std::nullopt},
      {2, 0xF6, true, {{0xE0, 0x10, 0x38, 0xF6}}, std::nullopt},
      {2, 0x1F3, true, {{0xE0, 0x10, 0x38, 0xF3}}, std::nullopt},  // the low 8 bits
      {0, 0, false, {}, std::nullopt},
      {3, 0xF0, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    PendingDiseqc p;
    std::string error;
    EXPECT_EQ(add_diseqc(p, c.mode, c.data, error), c.ok) << c.mode << " " << c.data;
    EXPECT_EQ(p.commands, c.commands);
    EXPECT_EQ(p.burst, c.burst);
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
  const uint8_t raw[6] = {0xE0, 0x31, 0x6B, 0x0A, 0x01, 0x02};
  for (int32_t count = 0; count <= 7; ++count) {
    PendingDiseqc p;
    std::string error;
    const bool ok = count >= 3 && count <= 6;
    EXPECT_EQ(add_diseqc_command(p, raw, count, error), ok) << count;
    if (ok) {
      ASSERT_EQ(p.commands.size(), 1U);
      EXPECT_EQ(p.commands[0], std::vector<uint8_t>(raw, raw + count));
    } else {
      EXPECT_TRUE(p.commands.empty());
    }
  }
  PendingDiseqc p;
  std::string error;
  EXPECT_FALSE(add_diseqc_command(p, nullptr, 4, error));
}

}  // namespace
}  // namespace kldvb
