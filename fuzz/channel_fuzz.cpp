// The tuner, lnb and diseqc lists: arbitrary values for the three settings
// go through read_channel_params and parse_diseqc, and each result is
// checked against a model of the documented rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_quiet.h"
#include "settings/number.h"
#include "settings/settings.h"
#include "tuner/channel.h"

namespace {

// Items are runs of bytes other than ',' and ' '.
std::vector<std::string> items(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ' ') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::optional<int32_t> model_polarisation(char c) {
  if (std::string_view("0HLhl").find(c) != std::string_view::npos) return 0;
  if (std::string_view("1RVrv").find(c) != std::string_view::npos) return 1;
  return std::nullopt;
}

std::optional<int32_t> model_fec(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c == 'A' || c == 'a') return 0;
  return std::nullopt;
}

std::optional<int32_t> model_modulation(char c) {
  if (c == '0' || c == 'A') return 0;
  if (c >= '1' && c <= '4') return c - '0';
  return std::nullopt;
}

// The expected parameters, or nullopt when reading must fail.
std::optional<tesmira::ChannelParams> model_channel(const std::vector<std::string>& lnb,
                                                    const std::vector<std::string>& tuner) {
  tesmira::ChannelParams p;
  if (lnb.size() != 3) return std::nullopt;
  p.lnb_low = tesmira::parse_number(lnb[0]);
  p.lnb_high = tesmira::parse_number(lnb[1]);
  p.lnb_switch = tesmira::parse_number(lnb[2]);
  if (tuner.empty()) return p;
  if (tuner.size() < 4) return std::nullopt;
  const auto pol = model_polarisation(tuner[1][0]);
  const auto fec = model_fec(tuner[3][0]);
  std::optional<int32_t> mod = 0;
  if (tuner.size() >= 5) mod = model_modulation(tuner[4][0]);
  if (!pol || !fec || !mod) return std::nullopt;
  p.frequency = tesmira::parse_number(tuner[0]);
  p.symbol_rate = tesmira::parse_number(tuner[2]);
  p.polarisation = *pol;
  p.fec = *fec;
  p.modulation = *mod;
  return p;
}

std::optional<tesmira::DiseqcSetup> model_diseqc(const std::vector<std::string>& words) {
  tesmira::DiseqcSetup s;
  if (words.empty()) return s;
  if (words.size() == 1) {
    if (words[0] == "POSITION_A") return tesmira::DiseqcSetup{1, 0};
    if (words[0] == "POSITION_B") return tesmira::DiseqcSetup{1, 1};
    return std::nullopt;
  }
  s.diseqc_mode = 2;
  s.diseqc_data = 0xF0;
  for (const std::string& w : words) {
    if (w == "HIGH_BAND") {
      s.diseqc_data |= 0x01;
    } else if (w == "HORIZONTAL") {
      s.diseqc_data |= 0x02;
    } else if (w == "POSITION_B") {
      s.diseqc_data |= 0x04;
    } else if (w == "OPTION_B") {
      s.diseqc_data |= 0x08;
    } else if (w != "LOW_BAND" && w != "VERTICAL" && w != "POSITION_A" && w != "OPTION_A") {
      return std::nullopt;
    }
  }
  return s;
}

bool same(const tesmira::ChannelParams& a, const tesmira::ChannelParams& b) {
  return a.frequency == b.frequency && a.symbol_rate == b.symbol_rate &&
         a.polarisation == b.polarisation && a.fec == b.fec && a.lnb_low == b.lnb_low &&
         a.lnb_high == b.lnb_high && a.lnb_switch == b.lnb_switch && a.modulation == b.modulation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::fuzz::quiet_log();
  FuzzedDataProvider input(data, size);
  // A value the parser could store: never empty (an empty one means absent).
  const std::string lnb = input.ConsumeRandomLengthString(200);
  const std::string tuner = input.ConsumeRandomLengthString(200);
  const std::string diseqc = input.ConsumeRemainingBytesAsString();

  tesmira::SettingsStore store;
  if (!lnb.empty()) store["lnb"] = lnb;
  if (!tuner.empty()) store["tuner"] = tuner;

  tesmira::ChannelParams params;
  const int result = tesmira::read_channel_params(store, params);
  const auto expected =
      model_channel(items(lnb.empty() ? "9750000 10600000 11700000" : lnb), items(tuner));
  if ((result == 0) != expected.has_value()) __builtin_trap();
  if (expected && !same(params, *expected)) __builtin_trap();

  const auto setup = tesmira::parse_diseqc(tesmira::split_list(diseqc));
  const auto model_setup = model_diseqc(items(diseqc));
  if (setup.has_value() != model_setup.has_value()) __builtin_trap();
  if (setup && (setup->diseqc_mode != model_setup->diseqc_mode ||
                setup->diseqc_data != model_setup->diseqc_data)) {
    __builtin_trap();
  }
  return 0;
}
