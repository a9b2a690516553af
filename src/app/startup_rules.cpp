#include "app/startup_rules.h"

namespace tesmira {

PriorityChoice priority_for(int32_t value) {
  switch (value) {
    case 0:
      return {platform::PriorityClass::Normal, "Normal"};
    case 2:
      return {platform::PriorityClass::Realtime, "Realtime"};
    default:
      return {platform::PriorityClass::High, "High"};
  }
}

int32_t status_period_ms(int32_t refresh_s) {
  // Multiply in 64 bits, then keep the low 32 bits as a signed value.
  const int64_t product = static_cast<int64_t>(refresh_s) * 1000;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product)));
}

uint32_t affinity_mask(int32_t processor) { return 1U << (static_cast<uint32_t>(processor) & 31U); }

}  // namespace tesmira
