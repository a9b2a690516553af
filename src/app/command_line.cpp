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

namespace {

// The argument as the log shows it: printable ASCII as it is, any other
// byte as \xNN, so that no argument can write control sequences to a terminal.
std::string printable(std::string_view arg) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> ignored_argument_lines(const std::vector<std::string_view>& args) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < args.size() && i < kIgnoredArgumentLines; ++i) {
    lines.push_back("Argument \"" + printable(args[i]) +
                    "\" ignored: tesmira answers only --help and --version, and reads " +
                    kSettingsFileName + " in its working directory.");
  }
  if (args.size() > kIgnoredArgumentLines) {
    lines.push_back(std::to_string(args.size() - kIgnoredArgumentLines) +
                    " more arguments ignored.");
  }
  return lines;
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
