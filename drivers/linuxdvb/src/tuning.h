// Pure tuning logic: the LNB's band, tone and voltage, the delivery systems to try, the
// frontend's property list, and the DiSEqC sequence with its pauses.
#pragma once

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linuxdvb/src/settings.h"

namespace kldvb {

// The channel command as the program gives it: kHz, symbols/s, 0 H/L or 1 V/R,
// FEC 0 auto or 1..9 (1/2 .. 9/10), modulation 0 auto, 1 QPSK, 2 8PSK, 3 16APSK, 4 32APSK.
struct Channel {
  int32_t frequency = 0;
  int32_t symbol_rate = 0;
  int32_t polarisation = 0;
  int32_t fec = 0;
  int32_t lnb_low = 0;
  int32_t lnb_high = 0;
  int32_t lnb_switch = 0;
  int32_t modulation = 0;
};

struct LnbSetting {
  uint32_t if_khz = 0;  // intermediate frequency given to the frontend
  bool high_band = false;
  fe_sec_tone_mode tone = SEC_TONE_OFF;
  fe_sec_voltage voltage = SEC_VOLTAGE_13;
};

// The LNB's setting for a channel, or "" in `error` and nullopt for values no LNB has.
// High band from the switch frequency on (never with a switch frequency of 0).
std::optional<LnbSetting> lnb_setting(const Channel& c, std::string& error);

// The delivery systems to try in turn for `modulation`, out of those the frontend
// offers; empty when it offers none that fits. `dvbs2_only` for a transponder that only
// DVB-S2 carries (multistream), where QPSK is DVB-S2's too.
std::vector<fe_delivery_system> delivery_attempts(int32_t modulation,
                                                  const std::vector<fe_delivery_system>& offered,
                                                  bool dvbs2_only = false);

// The FE_SET_PROPERTY list from DTV_CLEAR to DTV_TUNE for one attempt, with the frontend
// at `frequency_khz`, or an empty list with `error` set for an FEC or modulation outside
// the command's range. DVB-S2 carries roll-off, pilot, input stream and scrambling.
std::vector<dtv_property> tune_properties(fe_delivery_system system, const Channel& c,
                                          uint32_t frequency_khz, const Dvbs2Settings& s2,
                                          std::string& error);

// One step of the DiSEqC sequence that precedes a tuning.
struct SecStep {
  enum Kind { tone, voltage, pause, command, burst, high_voltage } kind;
  int value = 0;  // tone mode, voltage, ms, burst (SEC_MINI_A/B), or 1 for the high voltage
  std::vector<uint8_t> bytes;  // command bytes
  bool operator==(const SecStep&) const = default;
};

// DiSEqC commands and the tone burst waiting to go out with the next tuning.
struct PendingDiseqc {
  std::vector<std::vector<uint8_t>> commands;
  std::optional<fe_sec_mini_cmd> burst;
};

// Tone off, the voltage, a pause, each command with a pause after it, the burst and a
// pause, then the band's tone. Without commands or burst: tone off, voltage, tone. The
// high LNB voltage, where asked for, goes right before the voltage.
std::vector<SecStep> sec_sequence(const PendingDiseqc& pending, const LnbSetting& lnb,
                                  const Settings& s);

// A single-cable channel change: tone off, 13 V and a pause, 18 V for the command and a
// pause, the command and a pause, then 13 V, at which the LNB stays.
std::vector<SecStep> unicable_sequence(const std::vector<uint8_t>& command, const Settings& s);

// What StopDVB sends before it closes the frontend: the user band switched off (the
// command at 18 V, as a channel change, when `band_taken`), then the LNB's supply off,
// unless it is kept (a single cable then stays at 13 V).
std::vector<SecStep> stop_sequence(const Settings& s, bool band_taken);

// Mode 1: burst A (data 0) or B (data 1); mode 2: the committed-switch command
// E0 10 38 data. Only the low 8 bits of `data` count. False with `error` set for anything else.
bool add_diseqc(PendingDiseqc& pending, int32_t mode, int32_t data, std::string& error);
// A raw master command of 3 to 6 bytes.
bool add_diseqc_command(PendingDiseqc& pending, const uint8_t* bytes, int32_t count,
                        std::string& error);

}  // namespace kldvb
