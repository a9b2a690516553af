// The service manager's watchdog period, as its environment variables give it.
#include <cstdint>

#include "platform/service_manager.h"

namespace tesmira::platform {

namespace {

// A decimal number made only of digits, within 64 bits; false otherwise.
bool parse_decimal(const char* text, uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const auto digit = static_cast<uint64_t>(*c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

int64_t parse_watchdog_ms(const char* usec_text, const char* pid_text, long own_pid) {
  uint64_t usec = 0;
  if (!parse_decimal(usec_text, usec) || usec == 0) return 0;
  if (pid_text != nullptr) {
    uint64_t pid = 0;
    if (!parse_decimal(pid_text, pid) || pid != static_cast<uint64_t>(own_pid)) return 0;
  }
  // At least 1 ms, so that a watchdog asked for is never taken for none.
  const uint64_t ms = usec / 1000;
  return ms == 0 ? 1 : static_cast<int64_t>(ms);
}

}  // namespace tesmira::platform
