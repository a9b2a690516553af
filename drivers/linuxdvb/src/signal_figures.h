// Signal figures: the frontend's statistics read and converted to the driver's percent
// and dB.
//
// Level: a strength in dBm maps linearly from kLevelFloor (0 %) to kLevelCeiling (100 %);
// a relative strength (0 to 65535) maps linearly onto 0 to 100 %.
// Quality: a carrier-to-noise ratio in dB maps linearly from 0 dB (0 %) to kCnrFullScale
// (100 %); a relative one (0 to 65535) onto 0 to 100 %, and onto 0 to kCnrFullScale dB
// where a dB figure is asked for.
// Bit error rate: errors over bits counted since the previous reading.
// A figure the newer statistics lack is read the legacy way.
#pragma once

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <optional>

#include "linuxdvb/src/device.h"

namespace kldvb {

inline constexpr int64_t kLevelFloor = -100000;   // 0.001 dBm: a level of 0 %
inline constexpr int64_t kLevelCeiling = -20000;  // 0.001 dBm: a level of 100 %
inline constexpr int64_t kCnrFullScale = 15000;   // 0.001 dB: a quality of 100 %
inline constexpr uint64_t kRelativeFullScale = 65535;

// The first reading of a statistic, or nullopt when the frontend has none.
std::optional<int32_t> level_percent(const dtv_stats& strength);
std::optional<int32_t> quality_percent(const dtv_stats& cnr);
std::optional<double> cnr_db(const dtv_stats& cnr);
// The legacy readings: FE_READ_SIGNAL_STRENGTH and FE_READ_SNR are relative.
int32_t relative_percent(uint16_t value);
double relative_cnr_db(uint16_t value);
// Errors over bits, 0 when no bits were counted.
double bit_error_rate(uint64_t errors, uint64_t bits);

// The figures of one reading; a figure the frontend gives neither way is left out.
struct SignalReading {
  std::optional<int32_t> level;
  std::optional<int32_t> quality;
  std::optional<double> cnr_db;
  std::optional<double> ber;
  bool ber_raw = false;  // the legacy count, of no known scale
  uint32_t status = 0;
};

// The bit counters of the previous reading.
struct BitCounts {
  uint64_t errors = 0;
  uint64_t bits = 0;
};

// Reads the figures of the open frontend `frontend_fd`; `last` holds the bit counters
// from one reading to the next.
SignalReading read_signal(const DeviceCalls& calls, int frontend_fd, BitCounts& last);

}  // namespace kldvb
