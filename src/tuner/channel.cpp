#include "tuner/channel.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "log/log.h"

namespace tesmira {

namespace {

// The only character that counts in a `tuner` item; 0 for an empty item,
// which no table accepts.
char first_char(const std::string& item) { return item.empty() ? '\0' : item.front(); }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Words that name a polarisation as its first letter does.
constexpr const char* kPolarisationWords[] = {"horizontal", "vertical", "left", "right"};

// Reads one item of `field` into `out`: a warning when only its first
// character was read, a failure line when the table lacks that character.
bool read_tuner_item(TunerField field, const std::string& item, int32_t& out) {
  const std::optional<int32_t> value = tuner_item_value(field, item);
  if (!value) {
    log_failure("%s", tuner_item_not_understood(field, item).c_str());
    return false;
  }
  if (!tuner_item_says_value(field, item, *value)) {
    log_warning("%s", tuner_item_misread(field, item, *value).c_str());
  }
  out = *value;
  return true;
}

}  // namespace

std::optional<int32_t> polarisation_from_char(char c) {
  if (c == '\0') return std::nullopt;
  if (std::strchr("0HLhl", c) != nullptr) return 0;
  if (std::strchr("1RVrv", c) != nullptr) return 1;
  return std::nullopt;
}

std::optional<int32_t> fec_from_char(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c == 'A' || c == 'a') return 0;
  return std::nullopt;
}

std::optional<int32_t> modulation_from_char(char c) {
  if (c == '0' || c == 'A') return 0;
  if (c >= '1' && c <= '4') return c - '0';
  return std::nullopt;
}

const char* fec_name(int32_t fec) {
  static constexpr const char* kNames[] = {"1/2", "2/3", "3/4", "4/5", "5/6",
                                           "6/7", "7/8", "8/9", "9/10"};
  if (fec >= 1 && fec <= 9) return kNames[fec - 1];
  return "AUTO";
}

const char* modulation_name(int32_t modulation) {
  static constexpr const char* kNames[] = {"QPSK", "8PSK", "16APSK", "32APSK"};
  if (modulation >= 1 && modulation <= 4) return kNames[modulation - 1];
  return "AUTO";
}

const char* polarisation_name(int32_t polarisation) { return polarisation != 0 ? "V/R" : "H/L"; }

std::optional<int32_t> tuner_item_value(TunerField field, const std::string& item) {
  const char c = first_char(item);
  switch (field) {
    case TunerField::polarisation:
      return polarisation_from_char(c);
    case TunerField::fec:
      return fec_from_char(c);
    case TunerField::modulation:
      return modulation_from_char(c);
  }
  return std::nullopt;
}

bool tuner_item_says_value(TunerField field, const std::string& item, int32_t value) {
  if (item.size() <= 1) return true;
  switch (field) {
    case TunerField::polarisation:
      if (item == polarisation_name(value)) return true;
      for (const char* word : kPolarisationWords) {
        if (same_letters(item, word)) return true;
      }
      return false;
    case TunerField::fec:
      return value == 0 ? same_letters(item, "AUTO") : item == fec_name(value);
    case TunerField::modulation:
      return value == 0 && same_letters(item, "AUTO");
  }
  return false;
}

std::string tuner_item_misread(TunerField field, const std::string& item, int32_t value) {
  std::string text = "warning: tuner item \"" + item + "\" read as ";
  switch (field) {
    case TunerField::polarisation:
      text += std::string("polarisation ") + polarisation_name(value);
      break;
    case TunerField::fec:
      text += std::string("FEC ") + fec_name(value);
      break;
    case TunerField::modulation:
      text += std::string("modulation ") + modulation_name(value);
      break;
  }
  text += ": only its first character counts";
  if (field == TunerField::fec) {
    text += "; AUTO lets the receiver find a rate other than";
    for (int32_t fec = 1; fec <= 9; ++fec) text += std::string(" ") + fec_name(fec);
  } else if (field == TunerField::modulation) {
    text += "; write AUTO, or";
    for (int32_t modulation = 1; modulation <= 4; ++modulation) {
      text += " " + std::to_string(modulation) + " for " + modulation_name(modulation) +
              (modulation < 4 ? "," : "");
    }
  }
  return text;
}

std::string tuner_item_not_understood(TunerField field, const std::string& item) {
  std::string text = "tuner item \"" + item + "\" is no ";
  switch (field) {
    case TunerField::polarisation:
      return text +
             "polarisation; accepted: H, L or 0 (horizontal, circular left), V, R or 1 "
             "(vertical, circular right), the letters in either case";
    case TunerField::fec:
      text += "FEC; accepted: AUTO (or A),";
      for (int32_t fec = 1; fec <= 9; ++fec) {
        text += std::string(" ") + fec_name(fec) + (fec < 9 ? "," : "");
      }
      return text;
    case TunerField::modulation:
      text += "modulation; accepted: 0 or A (AUTO),";
      for (int32_t modulation = 1; modulation <= 4; ++modulation) {
        text += " " + std::to_string(modulation) + " (" + modulation_name(modulation) + ")" +
                (modulation < 4 ? "," : "");
      }
      return text;
  }
  return text;
}

std::optional<DiseqcSetup> parse_diseqc(const std::vector<std::string>& words, std::string* why) {
  DiseqcSetup setup;
  if (words.empty()) return setup;
  if (words.size() == 1) {
    setup.diseqc_mode = 1;
    if (words[0] == "POSITION_A") return setup;
    setup.diseqc_data = 1;
    if (words[0] == "POSITION_B") return setup;
    if (why != nullptr) {
      *why = "diseqc word \"" + words[0] +
             "\" not understood alone; a single word is POSITION_A or POSITION_B";
    }
    return std::nullopt;
  }
  // The data byte of the committed-switches command: 0xF0 and one bit per choice.
  struct Word {
    const char* text;
    uint8_t bit;
  };
  static constexpr Word kWords[] = {
      {"LOW_BAND", 0},   {"HIGH_BAND", 0x01},  {"VERTICAL", 0}, {"HORIZONTAL", 0x02},
      {"POSITION_A", 0}, {"POSITION_B", 0x04}, {"OPTION_A", 0}, {"OPTION_B", 0x08},
  };
  setup.diseqc_mode = 2;
  setup.diseqc_data = 0xF0;
  for (const std::string& word : words) {
    const Word* match = nullptr;
    for (const Word& known : kWords) {
      if (word == known.text) match = &known;
    }
    if (match == nullptr) {
      if (why != nullptr) {
        *why = "diseqc word \"" + word + "\" not understood; known words:";
        for (const Word& known : kWords) *why += std::string(" ") + known.text;
      }
      return std::nullopt;
    }
    setup.diseqc_data = static_cast<uint8_t>(setup.diseqc_data | match->bit);
  }
  return setup;
}

DiseqcCommand diseqc12_command(uint8_t position) { return {0xE0, 0x31, 0x6B, position}; }

DiseqcCommand diseqc11_command(uint8_t port) {
  return {0xE0, 0x10, 0x39, static_cast<uint8_t>(0xF0 | (port & 0x0F))};
}

int read_channel_params(const SettingsStore& store, ChannelParams& params) {
  std::vector<std::string> lnb = conf_list(store, "lnb", "9750000 10600000 11700000");
  if (lnb.size() != 3) {
    log_failure(
        "lnb needs exactly three numbers in kHz, the low-band and high-band oscillators and the "
        "band switch (9750000 10600000 11700000 for a universal LNB), not %d.",
        static_cast<int>(lnb.size()));
    return kTunerFailure;
  }
  params.lnb_low = read_number_item("lnb", lnb[0]);
  params.lnb_high = read_number_item("lnb", lnb[1]);
  params.lnb_switch = read_number_item("lnb", lnb[2]);

  std::vector<std::string> tuner = conf_list(store, "tuner", "");
  params.frequency = 0;
  params.polarisation = 0;
  params.symbol_rate = 0;
  params.fec = 0;
  if (tuner.empty()) return 0;
  if (tuner.size() < 4) return kTunerFailure;

  params.frequency = read_number_item("tuner", tuner[0]);
  params.symbol_rate = read_number_item("tuner", tuner[2]);
  if (!read_tuner_item(TunerField::polarisation, tuner[1], params.polarisation)) {
    return kTunerFailure;
  }
  if (!read_tuner_item(TunerField::fec, tuner[3], params.fec)) return kTunerFailure;
  params.modulation = 0;
  if (tuner.size() >= 5 && !read_tuner_item(TunerField::modulation, tuner[4], params.modulation)) {
    return kTunerFailure;
  }
  // A satellite transponder lies above 10 GHz: a number this small was
  // written in MHz. It is passed on as it is all the same.
  if (params.frequency > 0 && params.frequency < kLowestLikelyFrequency_kHz) {
    log_warning("warning: tuner frequency %d looks like MHz; the frequencies are in kHz (%d000).",
                params.frequency, params.frequency);
  }
  return 0;
}

}  // namespace tesmira
