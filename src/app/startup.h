// Start-up, the message loop and the stop.
#pragma once

#include <string>
#include <vector>

namespace tesmira {

// The whole program; returns its exit code (-1, 63, 1 or 0). A stop past
// its bound, or a second stop request, ends the process with kExitStopOverdue
// (10) instead, on the thread that keeps it. `argument_warnings` are logged
// after the banner. Main thread.
int run_tesmira(const std::vector<std::string>& argument_warnings);

}  // namespace tesmira
