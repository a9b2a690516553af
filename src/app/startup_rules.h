// The pure rules of start-up: priority names, the status period and the
// processor mask.
#pragma once

#include <cstdint>

#include "platform/process.h"

namespace tesmira {

struct PriorityChoice {
  platform::PriorityClass cls;
  const char* name;  // as the "Priority: %s" line shows it
};

// The defaults of `priority` (High) and `refresh` (seconds).
inline constexpr int32_t kDefaultPriority = 1;
inline constexpr int32_t kDefaultRefresh_s = 1;

// 0 Normal, 2 Realtime, every other value High.
PriorityChoice priority_for(int32_t value);

// refresh seconds times 1000 as a 32-bit signed product (wrapping like the
// 32-bit multiplication it stands for); the timer clamps what comes out.
int32_t status_period_ms(int32_t refresh_s);

// The `processor` value that leaves the affinity alone.
inline constexpr int32_t kNoAffinity = -1;

// One bit: the processor number taken modulo 32.
uint32_t affinity_mask(int32_t processor);

}  // namespace tesmira
