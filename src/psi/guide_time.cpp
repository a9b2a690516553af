#include "psi/guide_time.h"

#include <algorithm>

namespace tesmira {

namespace {

constexpr int kMjdOfUnixEpoch = 40587;  // 1970-01-01

// Two BCD digits, or -1 when either is above 9.
int from_bcd(uint8_t b) {
  const int high = b >> 4;
  const int low = b & 0x0F;
  return high > 9 || low > 9 ? -1 : high * 10 + low;
}

// Hours, minutes and seconds of three BCD bytes; `max_hours` is the largest
// hour allowed, `leap` allows 23:59:60.
GuideTime clock_seconds(std::span<const uint8_t, 3> hms, int max_hours, bool leap) {
  const int h = from_bcd(hms[0]);
  const int m = from_bcd(hms[1]);
  const int s = from_bcd(hms[2]);
  if (h < 0 || m < 0 || s < 0) return {GuideTimeFault::bad_digit, 0};
  const bool leap_second = leap && h == 23 && m == 59 && s == 60;
  if (h > max_hours || m > 59 || (s > 59 && !leap_second)) return {GuideTimeFault::bad_clock, 0};
  return {GuideTimeFault::none, int64_t{h} * 3600 + int64_t{m} * 60 + s};
}

template <size_t N>
bool all_ones(std::span<const uint8_t, N> field) {
  return std::all_of(field.begin(), field.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// Days to dates by whole eras of 400 years (146097 days), so that every
// date, also before 1900 and after 2100, comes out exact.
CivilDate civil_date(int64_t unix_day) {
  const int64_t z = unix_day + 719468;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                       // 0 to 146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 to 399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // from March 1
  const int64_t mp = (5 * doy + 2) / 153;                                     // 0 is March
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

CivilDate mjd_date(int mjd) { return civil_date(int64_t{mjd} - kMjdOfUnixEpoch); }

GuideTime guide_start(std::span<const uint8_t, kGuideStartBytes> field) {
  if (all_ones(field)) return {GuideTimeFault::undefined, 0};
  const GuideTime time = clock_seconds(field.subspan<2, 3>(), 23, true);
  if (time.fault != GuideTimeFault::none) return time;
  const int mjd = (field[0] << 8) | field[1];
  return {GuideTimeFault::none, int64_t{mjd - kMjdOfUnixEpoch} * kSecondsPerDay + time.seconds};
}

GuideTime guide_duration(std::span<const uint8_t, kGuideDurationBytes> field) {
  if (all_ones(field)) return {GuideTimeFault::undefined, 0};
  return clock_seconds(field, 99, false);
}

std::string_view guide_time_fault_text(GuideTimeFault fault) {
  switch (fault) {
    case GuideTimeFault::none:
      return "";
    case GuideTimeFault::undefined:
      return "undefined (all bits set)";
    case GuideTimeFault::bad_digit:
      return "a BCD digit above 9";
    case GuideTimeFault::bad_clock:
      return "hours, minutes or seconds out of range";
  }
  return "";
}

}  // namespace tesmira
