#include "linuxdvb/src/signal_figures.h"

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

SignalReading read_signal(const DeviceCalls& calls, int frontend_fd, BitCounts& last) {
  SignalReading r;
  dtv_property props[4]{};
  props[0].cmd = DTV_STAT_SIGNAL_STRENGTH;
  props[1].cmd = DTV_STAT_CNR;
  props[2].cmd = DTV_STAT_PRE_ERROR_BIT_COUNT;
  props[3].cmd = DTV_STAT_PRE_TOTAL_BIT_COUNT;
  dtv_properties list{4, props};
  const bool stats = calls.ioctl(frontend_fd, FE_GET_PROPERTY, &list) == 0;
  auto first = [&](int i) -> const dtv_stats* {
    if (!stats || props[i].u.st.len == 0) return nullptr;
    return &props[i].u.st.stat[0];
  };
  if (const dtv_stats* s = first(0)) r.level = level_percent(*s);
  if (const dtv_stats* s = first(1)) {
    r.quality = quality_percent(*s);
    r.cnr_db = cnr_db(*s);
  }
  const dtv_stats* errors = first(2);
  const dtv_stats* bits = first(3);
  if (errors && bits && errors->scale == FE_SCALE_COUNTER && bits->scale == FE_SCALE_COUNTER) {
    const uint64_t e = errors->uvalue;
    const uint64_t b = bits->uvalue;
    // Counters start afresh when the frontend re-tunes: then the whole count is new.
    const bool restarted = e < last.errors || b < last.bits;
    r.ber = restarted ? bit_error_rate(e, b) : bit_error_rate(e - last.errors, b - last.bits);
    last.errors = e;
    last.bits = b;
  }
  if (!r.level) {
    uint16_t v = 0;
    if (calls.ioctl(frontend_fd, FE_READ_SIGNAL_STRENGTH, &v) == 0) r.level = relative_percent(v);
  }
  if (!r.quality) {
    uint16_t v = 0;
    if (calls.ioctl(frontend_fd, FE_READ_SNR, &v) == 0) {
      r.quality = relative_percent(v);
      r.cnr_db = relative_cnr_db(v);
    }
  }
  if (!r.ber) {
    uint32_t v = 0;
    // The legacy count has no scale the kernel defines; it is passed on as it is.
    if (calls.ioctl(frontend_fd, FE_READ_BER, &v) == 0) {
      r.ber = static_cast<double>(v);
      r.ber_raw = true;
    }
  }
  fe_status_t status{};
  if (calls.ioctl(frontend_fd, FE_READ_STATUS, &status) == 0) r.status = status;
  return r;
}

}  // namespace kldvb
