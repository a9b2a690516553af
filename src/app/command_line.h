// The two arguments the program answers; every other one is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tesmira {

enum class CommandLineRequest { run, help, version };

// What the arguments (without the program name) ask for: the first --help or
// --version decides; anything else runs the program. Pure.
CommandLineRequest read_command_line(const std::vector<std::string_view>& args);

// At most this many ignored arguments get a line each; one more line
// counts the rest.
inline constexpr size_t kIgnoredArgumentLines = 8;

// The warnings for the arguments a run ignores (every one, as none of them
// is --help or --version): one line per argument up to
// kIgnoredArgumentLines, each saying what the program answers and where its
// settings come from, then one that counts the rest. Bytes that are not
// printable are shown as \xNN. Pure.
std::vector<std::string> ignored_argument_lines(const std::vector<std::string_view>& args);

// The texts printed for --help and --version, each ending in a line feed.
// `doc_dir` is where the README and the examples are installed. Pure.
std::string help_text(const std::string& doc_dir);
std::string version_text();

}  // namespace tesmira
