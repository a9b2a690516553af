// The tuning parameters, DiSEqC switching and the channel command.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "tuner/driver.h"

namespace tesmira {

// The channel command's arguments, in its order. Frequency 0: no channel.
struct ChannelParams {
  int32_t frequency = 0;
  int32_t symbol_rate = 0;
  int32_t polarisation = 0;  // 0 horizontal or circular left, 1 vertical or right
  int32_t fec = 0;           // 0 automatic, 1..9 for 1/2 .. 9/10
  int32_t lnb_low = 0;
  int32_t lnb_high = 0;
  int32_t lnb_switch = 0;
  int32_t modulation = 0;  // 0 automatic, 1 QPSK, 2 8PSK, 3 16APSK, 4 32APSK
};

// A `tuner` frequency below this, in kHz, was most likely written in MHz
// (satellite transponders lie between 10700 and 12750 MHz).
inline constexpr int32_t kLowestLikelyFrequency_kHz = 100000;

// What goes to SendDiSEqC: mode 0 sends nothing, 1 a satellite position,
// 2 the committed-switches byte.
struct DiseqcSetup {
  uint8_t diseqc_mode = 0;
  uint8_t diseqc_data = 0;
};

// The value of one character of a `tuner` item; empty when the character is
// not accepted there.
std::optional<int32_t> polarisation_from_char(char c);
std::optional<int32_t> fec_from_char(char c);
std::optional<int32_t> modulation_from_char(char c);

// Names shown in the tuning line; values without a name show as "AUTO".
const char* fec_name(int32_t fec);
const char* modulation_name(int32_t modulation);
// "V/R" for a nonzero polarisation, else "H/L".
const char* polarisation_name(int32_t polarisation);

// The `tuner` items read by their first character.
enum class TunerField { polarisation, fec, modulation };

// What `item` gives for `field`: the value of its first character, empty
// when the field's table lacks that character.
std::optional<int32_t> tuner_item_value(TunerField field, const std::string& item);

// Whether `item`, which gives `value`, says no more than that: one
// character, or a spelling of the value itself ("3/4", "AUTO", "V/R",
// "vertical"). "3/5" is read as 3/4, which it does not say.
bool tuner_item_says_value(TunerField field, const std::string& item, int32_t value);

// The warning for an item read as `value` by its first character alone.
std::string tuner_item_misread(TunerField field, const std::string& item, int32_t value);

// Why an item the field's table lacks fails the tuning parameters: the item
// and the items accepted.
std::string tuner_item_not_understood(TunerField field, const std::string& item);

// The `diseqc` words as a setup; empty for a word that is not accepted, and
// then `why` (when given) says which word and what is accepted instead.
std::optional<DiseqcSetup> parse_diseqc(const std::vector<std::string>& words,
                                        std::string* why = nullptr);

// The default of diseqc11 and diseqc12: no command.
inline constexpr int32_t kNoDiseqcCommand = -1;

using DiseqcCommand = std::array<uint8_t, 4>;

// Go to a stored positioner position (DiSEqC 1.2).
DiseqcCommand diseqc12_command(uint8_t position);
// Write the uncommitted switches; only the low four bits of `port` count (DiSEqC 1.1).
DiseqcCommand diseqc11_command(uint8_t port);

// Fills `params` from `lnb` and `tuner`. 0 on success. Numbers that are not
// wholly numbers and items read by their first character alone log a
// warning; an item not in its field's table fails with a line saying so.
int read_channel_params(const SettingsStore& store, ChannelParams& params);

// DiSEqC commands, the tuning line and the channel command. 0 on success.
int tuner_tune(const TunerDriver& driver, const ChannelParams& params, const SettingsStore& store);

// The channel command again with `params`; a failure shows only in the log.
void tuner_retune(const TunerDriver& driver, const ChannelParams& params);

}  // namespace tesmira
