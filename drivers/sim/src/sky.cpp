#include "sim/src/sky.h"

#include <cstdlib>

namespace ksim {

namespace {

constexpr int64_t kIfMinKhz = 950000;
constexpr int64_t kIfMaxKhz = 2150000;
constexpr int64_t kIfToleranceKhz = 5000;

int band_of(const ChannelCommand& c) { return c.frequency_khz > c.lnb_switch_khz ? 1 : 0; }

// The LNB's local oscillator for `band` (0 low, 1 high).
int64_t oscillator(int band, int64_t low_khz, int64_t high_khz) {
  return band == 1 ? high_khz : low_khz;
}

int64_t intermediate_khz(int64_t frequency, int64_t oscillator) {
  return std::llabs(frequency - oscillator);
}

bool committed(DiseqcState& s, int32_t data) {
  s.position = (data >> 2) & 1;
  s.option = (data >> 3) & 1;
  return true;
}

bool wanted(int required, int set) { return required == kAny || required == set; }

bool auto_or_equal(int32_t a, int32_t b) { return a == 0 || b == 0 || a == b; }

}  // namespace

bool apply_diseqc(DiseqcState& s, int32_t mode, int32_t data) {
  if (mode == 1 && (data == 0 || data == 1)) {
    s.position = data;
    return true;
  }
  if (mode == 2 && data >= 0 && data <= 0xFF) return committed(s, data);
  return false;
}

bool apply_diseqc_message(DiseqcState& s, const uint8_t* b, int32_t count) {
  if (b == nullptr || count < 3 || count > 6) return false;
  if ((b[0] & 0xFC) != 0xE0 || count < 4) return true;
  switch (b[2]) {
    case 0x38:
      return committed(s, b[3]);
    case 0x39:
      s.port = b[3] & 0x0F;
      return true;
    case 0x6B:
      s.slot = b[3];
      return true;
    default:
      return true;
  }
}

bool reachable(const Transponder& tp, const DiseqcState& s) {
  return wanted(tp.position, s.position) && wanted(tp.option, s.option) &&
         wanted(tp.port, s.port) && wanted(tp.slot, s.slot);
}

bool channel_valid(const ChannelCommand& c) {
  if (c.frequency_khz <= 0 || c.symbol_rate <= 0) return false;
  if (c.polarisation < 0 || c.polarisation > 1) return false;
  if (c.fec < 0 || c.fec > 9 || c.modulation < 0 || c.modulation > 4) return false;
  const int64_t f =
      intermediate_khz(c.frequency_khz, oscillator(band_of(c), c.lnb_low_khz, c.lnb_high_khz));
  return f >= kIfMinKhz && f <= kIfMaxKhz;
}

int find_lock(const Config& config, const DiseqcState& s, const ChannelCommand& c) {
  const int band = band_of(c);
  const int64_t card_if =
      intermediate_khz(c.frequency_khz, oscillator(band, c.lnb_low_khz, c.lnb_high_khz));
  for (size_t i = 0; i < config.sky.size(); ++i) {
    const Transponder& tp = config.sky[i];
    const int64_t tp_if = intermediate_khz(
        tp.frequency_khz, oscillator(tp.band, config.lnb_low_khz, config.lnb_high_khz));
    const int64_t sr_diff = std::llabs(int64_t{c.symbol_rate} - tp.symbol_rate);
    if (tp.band == band && std::llabs(card_if - tp_if) <= kIfToleranceKhz &&
        c.polarisation == tp.polarisation && sr_diff * 100 <= tp.symbol_rate &&
        auto_or_equal(c.fec, tp.fec) && auto_or_equal(c.modulation, tp.modulation) &&
        reachable(tp, s)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

SignalFigures signal_of(const Transponder* tp) {
  if (tp == nullptr) return {};
  return {true, tp->level, tp->quality, tp->snr_db, tp->ber};
}

}  // namespace ksim
