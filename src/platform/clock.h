// Time of day, monotonic time and sleeping.
#pragma once

#include <cstdint>

namespace tesmira::platform {

struct TimeOfDay {
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..59
  int millisecond = 0;  // 0..999
};

// The local time of day.
TimeOfDay local_time_of_day();

// Milliseconds on a clock that never jumps; only differences mean anything.
int64_t monotonic_ms();

// Microseconds on a clock that never jumps; only differences mean anything.
// Any thread; no lock.
int64_t monotonic_us();

// Milliseconds since the Unix epoch on the wall clock, which may jump.
// Any thread; no lock.
int64_t unix_time_ms();

// Sleeps for `ms` milliseconds; 0 or less returns at once. Resumes after a
// signal until the full time has passed.
void sleep_ms(int64_t ms);

}  // namespace tesmira::platform
