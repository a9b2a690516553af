#include "app/command_line.h"

#include "app/startup_sequence.h"
#include "settings/settings.h"

namespace tesmira {

CommandLineRequest read_command_line(const std::vector<std::string_view>& args) {
  for (std::string_view arg : args) {
    if (arg == "--help") return CommandLineRequest::help;
    if (arg == "--version") return CommandLineRequest::version;
  }
  return CommandLineRequest::run;
}

std::string help_text(const std::string& doc_dir) {
  return std::string(kBanner) +
         ": serves a satellite receiver card's transport stream to one TCP client.\n"
         "\n"
         "Usage: tesmira [--help | --version]\n"
         "\n"
         "Every setting comes from " +
         kSettingsFileName +
         " in the working directory; other arguments are\n"
         "ignored. The log goes to standard output. Ctrl-C (or SIGTERM) stops the\n"
         "program after closing the tuner.\n"
         "\n"
         "The settings, the log and the exit codes: " +
         doc_dir + "/README.md\n(and man tesmira, where installed); example settings in " +
         doc_dir + "/examples/.\n";
}

std::string version_text() { return std::string(kBanner) + "\n"; }

}  // namespace tesmira
