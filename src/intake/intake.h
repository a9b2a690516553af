// The program-wide intake: the input buffer's creation at start-up, and the
// callbacks that the driver's filters deliver to.
#pragma once

#include <cstdint>

#include "driver_api.h"

namespace tesmira {

// Looks inbuffer_size up and creates the program's input buffer, with the
// locks of the packet checker and of the section area. On failure logs what
// could not be had and returns false.
// Main thread, at start-up, before the tuner is opened; no lock.
bool in_buffer_init();

// The driver's callbacks: transport packets to the program's sinks and
// packet checker, sections into the section area.
// The driver's delivery threads; take the sinks' locks one by one, then the
// checker's (or the section area's) lock, never two at once.
void TESMIRA_DRIVER_CALL on_ts_data(uint8_t* data, int32_t count);
void TESMIRA_DRIVER_CALL on_section_data(uint8_t* data, int32_t length);

}  // namespace tesmira
