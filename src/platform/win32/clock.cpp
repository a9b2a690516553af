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
