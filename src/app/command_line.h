// The two arguments the program answers; every other one is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesmira {

enum class CommandLineRequest { run, help, version };

// What the arguments (without the program name) ask for: the first --help or
// --version decides; anything else runs the program. Pure.
CommandLineRequest read_command_line(const std::vector<std::string_view>& args);

// The texts printed for --help and --version, each ending in a line feed.
// `doc_dir` is where the README and the examples are installed. Pure.
std::string help_text(const std::string& doc_dir);
std::string version_text();

}  // namespace tesmira
