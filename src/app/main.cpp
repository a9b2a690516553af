#include <cstdlib>

#include "app/startup.h"

// The server thread and the driver's threads may still run when start-up
// gives up or the loop ends; they end with the process, so no program-wide
// object is destroyed under them. The log has been flushed, as far as its
// output takes it, by run_tesmira; standard output is not flushed again, as
// that would wait on an output that does not move.
int main() {
  const int code = tesmira::run_tesmira();
  std::quick_exit(code);
}
