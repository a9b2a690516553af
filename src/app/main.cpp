#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "platform/process.h"

// The server thread and the driver's threads may still run when start-up
// gives up or the loop ends; they end with the process, at once and all
// together, as at a stop past its bound: no program-wide object is destroyed
// under them and no library's clean-up runs beside them. The log has been
// flushed, as far as its output takes it, by run_tesmira; standard output is
// not flushed again, as that would wait on an output that does not move.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (tesmira::read_command_line(args)) {
    case tesmira::CommandLineRequest::help:
      // TESMIRA_DOC_DIR: where the build installs the README and the examples.
      std::fputs(tesmira::help_text(TESMIRA_DOC_DIR).c_str(), stdout);
      return 0;
    case tesmira::CommandLineRequest::version:
      std::fputs(tesmira::version_text().c_str(), stdout);
      return 0;
    case tesmira::CommandLineRequest::run:
      break;
  }
  const int code = tesmira::run_tesmira(tesmira::ignored_argument_lines(args));
  tesmira::platform::end_process_now(code);
}
