#include "platform/clock.h"

#include <windows.h>

namespace tesmira::platform {

TimeOfDay local_time_of_day() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  TimeOfDay t;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  t.millisecond = now.wMilliseconds;
  return t;
}

int64_t monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }

int64_t monotonic_us() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // Seconds and the rest apart, so that the product stays within 64 bits.
  const int64_t per_s = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  return now.QuadPart / per_s * 1000000 + now.QuadPart % per_s * 1000000 / per_s;
}

void sleep_ms(int64_t ms) {
  // Sleep takes at most INFINITE - 1 ms at a time; INFINITE itself never returns.
  constexpr int64_t kLongestSleep_ms = INFINITE - 1;
  while (ms > 0) {
    const int64_t now = ms < kLongestSleep_ms ? ms : kLongestSleep_ms;
    Sleep(static_cast<DWORD>(now));
    ms -= now;
  }
}

}  // namespace tesmira::platform
