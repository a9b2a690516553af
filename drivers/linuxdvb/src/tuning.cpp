#include "linuxdvb/src/tuning.h"

#include <algorithm>
#include <cstdlib>

#include "linuxdvb/src/kernel_api.h"
#include "linuxdvb/src/multistream.h"

namespace kldvb {

std::optional<LnbSetting> lnb_setting(const Channel& c, std::string& error) {
  if (c.polarisation != 0 && c.polarisation != 1) {
    error = "polarisation " + std::to_string(c.polarisation) + " is neither 0 (H/L) nor 1 (V/R)";
    return std::nullopt;
  }
  if (c.frequency <= 0 || c.lnb_low < 0 || c.lnb_high < 0 || c.lnb_switch < 0) {
    error = "frequency and LNB values must be positive kHz";
    return std::nullopt;
  }
  LnbSetting lnb;
  lnb.high_band = c.lnb_switch != 0 && c.frequency >= c.lnb_switch;
  const int64_t oscillator = lnb.high_band ? c.lnb_high : c.lnb_low;
  const int64_t if_khz = std::llabs(static_cast<int64_t>(c.frequency) - oscillator);
  if (if_khz == 0) {
    error = "frequency " + std::to_string(c.frequency) + " kHz equals the LNB oscillator";
    return std::nullopt;
  }
  lnb.if_khz = static_cast<uint32_t>(if_khz);
  lnb.tone = lnb.high_band ? SEC_TONE_ON : SEC_TONE_OFF;
  lnb.voltage = c.polarisation == 1 ? SEC_VOLTAGE_13 : SEC_VOLTAGE_18;
  return lnb;
}

std::vector<fe_delivery_system> delivery_attempts(int32_t modulation,
                                                  const std::vector<fe_delivery_system>& offered,
                                                  bool dvbs2_only) {
  std::vector<fe_delivery_system> wanted;
  if (modulation >= 0 && modulation <= 4) {
    if (dvbs2_only || modulation >= 2) {
      wanted = {SYS_DVBS2};
    } else if (modulation == 0) {
      wanted = {SYS_DVBS2, SYS_DVBS};
    } else {
      wanted = {SYS_DVBS};
    }
  }
  std::vector<fe_delivery_system> out;
  for (fe_delivery_system s : wanted) {
    if (std::find(offered.begin(), offered.end(), s) != offered.end()) out.push_back(s);
  }
  return out;
}

namespace {

constexpr fe_code_rate kFecs[] = {FEC_AUTO, FEC_1_2, FEC_2_3, FEC_3_4, FEC_4_5,
                                  FEC_5_6,  FEC_6_7, FEC_7_8, FEC_8_9, FEC_9_10};

dtv_property property(uint32_t cmd, uint32_t value) {
  dtv_property p{};
  p.cmd = cmd;
  p.u.data = value;
  return p;
}

}  // namespace

std::vector<dtv_property> tune_properties(fe_delivery_system system, const Channel& c,
                                          uint32_t frequency_khz, const Dvbs2Settings& s2,
                                          std::string& error) {
  if (c.fec < 0 || c.fec > 9) {
    error = "FEC " + std::to_string(c.fec) + " is outside 0 to 9";
    return {};
  }
  if (c.symbol_rate <= 0) {
    error = "symbol rate " + std::to_string(c.symbol_rate) + " is not positive";
    return {};
  }
  fe_modulation modulation = QPSK;
  if (system == SYS_DVBS2) {
    static constexpr fe_modulation kS2[] = {QAM_AUTO, QPSK, PSK_8, APSK_16, APSK_32};
    if (c.modulation < 0 || c.modulation > 4) {
      error = "modulation " + std::to_string(c.modulation) + " is outside 0 to 4";
      return {};
    }
    modulation = kS2[c.modulation];
  }
  std::vector<dtv_property> props{
      property(DTV_CLEAR, 0),
      property(DTV_DELIVERY_SYSTEM, system),
      property(DTV_FREQUENCY, frequency_khz),
      property(DTV_SYMBOL_RATE, static_cast<uint32_t>(c.symbol_rate)),
      property(DTV_INNER_FEC, kFecs[c.fec]),
      property(DTV_MODULATION, modulation),
      property(DTV_INVERSION, INVERSION_AUTO),
  };
  if (system == SYS_DVBS2) {
    props.push_back(property(DTV_PILOT, s2.pilot));
    props.push_back(property(DTV_ROLLOFF, s2.rolloff));
    // Frontends differ in where they read the scrambling code: some in the input
    // stream's property (an older packing), some in its own. Both carry it.
    if (s2.stream_id) {
      props.push_back(property(DTV_STREAM_ID, legacy_stream_id(*s2.stream_id, s2.pls_gold)));
    }
    if (kHaveScramblingIndex && s2.pls_gold) {
      props.push_back(property(kScramblingIndexProperty, *s2.pls_gold));
    }
  }
  props.push_back(property(DTV_TUNE, 0));
  return props;
}

namespace {

// Tone off and, where asked for, the high LNB voltage: how every sequence begins.
std::vector<SecStep> sequence_start(const Settings& s) {
  std::vector<SecStep> steps{{SecStep::tone, SEC_TONE_OFF, {}}};
  if (s.high_lnb_voltage) steps.push_back({SecStep::high_voltage, 1, {}});
  return steps;
}

}  // namespace

std::vector<SecStep> sec_sequence(const PendingDiseqc& pending, const LnbSetting& lnb,
                                  const Settings& s) {
  std::vector<SecStep> steps = sequence_start(s);
  steps.push_back({SecStep::voltage, lnb.voltage, {}});
  if (!pending.commands.empty() || pending.burst) {
    steps.push_back({SecStep::pause, s.pause_after_voltage_ms, {}});
    for (const auto& bytes : pending.commands) {
      steps.push_back({SecStep::command, 0, bytes});
      steps.push_back({SecStep::pause, s.pause_after_command_ms, {}});
    }
    if (pending.burst) {
      steps.push_back({SecStep::burst, *pending.burst, {}});
      steps.push_back({SecStep::pause, s.pause_after_burst_ms, {}});
    }
  }
  steps.push_back({SecStep::tone, lnb.tone, {}});
  return steps;
}

std::vector<SecStep> unicable_sequence(const std::vector<uint8_t>& command, const Settings& s) {
  std::vector<SecStep> steps = sequence_start(s);
  const std::vector<SecStep> rest{
      {SecStep::voltage, SEC_VOLTAGE_13, {}}, {SecStep::pause, s.pause_after_voltage_ms, {}},
      {SecStep::voltage, SEC_VOLTAGE_18, {}}, {SecStep::pause, s.pause_after_voltage_ms, {}},
      {SecStep::command, 0, command},         {SecStep::pause, s.pause_after_command_ms, {}},
      {SecStep::voltage, SEC_VOLTAGE_13, {}}};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

std::vector<SecStep> stop_sequence(const Settings& s, bool band_taken) {
  const bool unicable = s.unicable.standard != UnicableStandard::none;
  std::vector<SecStep> steps;
  if (unicable && band_taken) {
    steps = {{SecStep::voltage, SEC_VOLTAGE_18, {}},
             {SecStep::pause, s.pause_after_voltage_ms, {}},
             {SecStep::command, 0, unicable_power_off(s.unicable)},
             {SecStep::pause, s.pause_after_command_ms, {}}};
    if (s.keep_lnb_power) steps.push_back({SecStep::voltage, SEC_VOLTAGE_13, {}});
  }
  if (!s.keep_lnb_power) steps.push_back({SecStep::voltage, SEC_VOLTAGE_OFF, {}});
  return steps;
}

bool add_diseqc(PendingDiseqc& pending, int32_t mode, int32_t data, std::string& error) {
  const auto byte = static_cast<uint8_t>(data & 0xFF);  // the data byte is the low 8 bits
  if (mode == 1 && byte <= 1) {
    pending.burst = byte == 0 ? SEC_MINI_A : SEC_MINI_B;
    return true;
  }
  if (mode == 2) {
    pending.commands.push_back({0xE0, 0x10, 0x38, byte});
    return true;
  }
  error = "SendDiSEqC(" + std::to_string(mode) + ", " + std::to_string(data) +
          "): expected mode 1 with data 0 or 1, or mode 2";
  return false;
}

bool add_diseqc_command(PendingDiseqc& pending, const uint8_t* bytes, int32_t count,
                        std::string& error) {
  if (bytes == nullptr || count < 3 || count > 6) {
    error = "SendDiseqCmd: a command has 3 to 6 bytes, got " + std::to_string(count);
    return false;
  }
  pending.commands.emplace_back(bytes, bytes + count);
  return true;
}

}  // namespace kldvb
