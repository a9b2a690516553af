// Deliveries after StopDVB, as a driver whose threads outlive it makes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/src/filters.h"

namespace ksim {

// Starts a thread of its own that, for `for_ms`, hands every transport
// filter of `run` a packet of its PID every `every_ms`, whether or not the
// filter has been removed. Nothing waits for it, not even the unloading of
// the library.
void deliver_late(std::vector<std::shared_ptr<Filter>> run, int64_t for_ms, int64_t every_ms);

}  // namespace ksim
