#include "intake/counters.h"

#include "intake/never_destroyed.h"

namespace tesmira {

StreamCounters& stream_counters() {
  static intake_detail::NeverDestroyed<StreamCounters> counters;
  return counters.get();
}

}  // namespace tesmira
