// Start-up, the message loop and the stop.
#pragma once

namespace tesmira {

// The whole program; returns its exit code (-1, 63, 1 or 0).
int run_tesmira();

}  // namespace tesmira
