#include "signal_figures.h"

#include <algorithm>

namespace kldvb {

namespace {

int32_t clamp_percent(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 100)); }

}  // namespace

std::optional<int32_t> level_percent(const dtv_stats& s) {
  if (s.scale == FE_SCALE_DECIBEL) {
    return clamp_percent((s.svalue - kLevelFloor) * 100 / (kLevelCeiling - kLevelFloor));
  }
  if (s.scale == FE_SCALE_RELATIVE) return relative_percent(static_cast<uint16_t>(s.uvalue));
  return std::nullopt;
}

std::optional<int32_t> quality_percent(const dtv_stats& s) {
  if (s.scale == FE_SCALE_DECIBEL) return clamp_percent(s.svalue * 100 / kCnrFullScale);
  if (s.scale == FE_SCALE_RELATIVE) return relative_percent(static_cast<uint16_t>(s.uvalue));
  return std::nullopt;
}

std::optional<double> cnr_db(const dtv_stats& s) {
  if (s.scale == FE_SCALE_DECIBEL) return static_cast<double>(s.svalue) / 1000.0;
  if (s.scale == FE_SCALE_RELATIVE) return relative_cnr_db(static_cast<uint16_t>(s.uvalue));
  return std::nullopt;
}

int32_t relative_percent(uint16_t value) {
  return static_cast<int32_t>(value * uint64_t{100} / kRelativeFullScale);
}

double relative_cnr_db(uint16_t value) {
  return static_cast<double>(value) * (static_cast<double>(kCnrFullScale) / 1000.0) /
         static_cast<double>(kRelativeFullScale);
}

double bit_error_rate(uint64_t errors, uint64_t bits) {
  return bits == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(bits);
}

}  // namespace kldvb
