#include "intake/counters.h"

#include "never_destroyed.h"

namespace tesmira {

StreamCounters& stream_counters() {
  static NeverDestroyed<StreamCounters> counters;
  return counters.get();
}

}  // namespace tesmira
