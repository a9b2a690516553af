#include <cstdio>
#include <cstdlib>

#include "app/startup.h"

// The server thread and the driver's threads may still run when start-up
// gives up or the loop ends; they end with the process, so no program-wide
// object is destroyed under them.
int main() {
  const int code = tesmira::run_tesmira();
  std::fflush(stdout);
  std::quick_exit(code);
}
