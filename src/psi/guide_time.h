// The times of the programme guide's events as the event information table
// writes them: a start as 16 bits of Modified Julian Date and the UTC time of
// day in BCD, a duration in BCD, both read into seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tesmira {

// Bytes of a start time field and of a duration field.
inline constexpr size_t kGuideStartBytes = 5;
inline constexpr size_t kGuideDurationBytes = 3;
inline constexpr int64_t kSecondsPerDay = 86400;

enum class GuideTimeFault {
  none,
  undefined,  // every bit set: the event has no start or no duration
  bad_digit,  // a BCD digit above 9
  bad_clock,  // hours, minutes or seconds out of range
};

// A field read: `seconds` holds when `fault` is none.
struct GuideTime {
  GuideTimeFault fault = GuideTimeFault::none;
  int64_t seconds = 0;
};

struct CivilDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  bool operator==(const CivilDate&) const = default;
};

// The calendar date (proleptic Gregorian) of a day counted from 1970-01-01,
// negative before it; the year must fit an int. Pure.
CivilDate civil_date(int64_t unix_day);

// The calendar date of a Modified Julian Date (0 is 1858-11-17). Pure.
CivilDate mjd_date(int mjd);

// A start field: Unix seconds (UTC). The time of day is 00:00:00 to
// 23:59:59, or 23:59:60 for a leap second (taken as the next midnight, as
// Unix time has it). Pure.
GuideTime guide_start(std::span<const uint8_t, kGuideStartBytes> field);

// A duration field: seconds, hours 00 to 99, minutes and seconds 00 to 59.
// Pure.
GuideTime guide_duration(std::span<const uint8_t, kGuideDurationBytes> field);

// What a fault means, in a few words ("" for none). Pure.
std::string_view guide_time_fault_text(GuideTimeFault fault);

}  // namespace tesmira
