#include "intake/section_area.h"

#include <cstring>
#include <new>

#include "never_destroyed.h"

namespace tesmira {

void deliver_section(SectionStaging& staging, const uint8_t* data, int32_t length) {
  // Nothing to read: a negative length, or no bytes behind a positive one.
  if (length < 0 || (data == nullptr && length > 0)) return;
  platform::MutexGuard guard(staging.lock);
  if (!staging.section_area) {
    // Without an area the delivery is dropped; the next one tries again.
    staging.section_area.reset(new (std::nothrow) uint8_t[kSectionAreaBytes]);
    if (!staging.section_area) return;
  }
  const int32_t room = kSectionAreaBytes - staging.section_fill;
  const int32_t taken = length < room ? length : room;
  if (taken == 0) return;
  std::memcpy(staging.section_area.get() + staging.section_fill, data,
              static_cast<std::size_t>(taken));
  staging.section_fill += taken;
}

SectionStaging& section_staging() {
  static SectionStaging& staging = []() -> SectionStaging& {
    static NeverDestroyed<SectionStaging> storage;
    storage.get().lock.create();  // in_buffer_init reports a lock that could not be made
    return storage.get();
  }();
  return staging;
}

}  // namespace tesmira
