// Section mode: deliveries of the section filters are gathered into one
// fixed area. Nothing takes them out; what does not fit is dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "intake/ts_check.h"
#include "platform/mutex.h"

namespace tesmira {

// As large as one PID's area in the packet checker: room for a section of any table.
inline constexpr int32_t kSectionAreaBytes = kAreaBytes;

struct SectionStaging {
  std::unique_ptr<uint8_t[]> section_area;  // kSectionAreaBytes, from the first delivery on
  int32_t section_fill = 0;                 // bytes held in section_area
  platform::Mutex lock;                     // one delivery at a time
};

// Appends what fits of one delivery. A negative length is ignored.
void deliver_section(SectionStaging& staging, const uint8_t* data, int32_t length);

// The program's staging; its lock is created on first use.
SectionStaging& section_staging();

}  // namespace tesmira
