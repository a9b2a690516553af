// The lock rule: what the DiSEqC switches make reachable and what a channel command locks.
#pragma once

#include <cstdint>

#include "sim/src/config.h"

namespace ksim {

// The switches as the last DiSEqC commands left them; kAny while never set.
struct DiseqcState {
  int position = kAny;
  int option = kAny;
  int port = kAny;
  int slot = kAny;
};

// `SendDiSEqC(mode, data)`; false for arguments the card does not take.
bool apply_diseqc(DiseqcState& state, int32_t mode, int32_t data);

// A raw DiSEqC message; false for a count outside 3..6 or no bytes.
bool apply_diseqc_message(DiseqcState& state, const uint8_t* bytes, int32_t count);

bool reachable(const Transponder& tp, const DiseqcState& state);

struct ChannelCommand {
  int32_t frequency_khz;
  int32_t symbol_rate;
  int32_t polarisation;
  int32_t fec;
  int32_t lnb_low_khz;
  int32_t lnb_high_khz;
  int32_t lnb_switch_khz;
  int32_t modulation;
};

// Whether a card accepts the command at all (values in range, a tunable IF).
bool channel_valid(const ChannelCommand& c);

// The index of the first transponder the command locks, or -1. `c` must have passed
// channel_valid.
int find_lock(const Config& config, const DiseqcState& state, const ChannelCommand& c);

struct SignalFigures {
  bool locked = false;
  int32_t level = 0;
  int32_t quality = 0;
  double snr_db = 0;
  double ber = 0.5;
};

// The figures of `tp`, or the unlocked ones for null.
SignalFigures signal_of(const Transponder* tp);

}  // namespace ksim
