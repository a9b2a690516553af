// Scheduling of the process and its main thread. Results are ignored by the
// program, so these report nothing.
#pragma once

#include <cstdint>

namespace tesmira::platform {

enum class PriorityClass { Normal, High, Realtime };

void set_priority_class(PriorityClass cls);

// The calling thread runs two steps below normal within the class.
void set_thread_priority_lowest();

// Restricts the process to the processors whose bits are set in `mask`.
void set_process_affinity(uint32_t mask);

}  // namespace tesmira::platform
