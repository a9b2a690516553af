// The drivers' settings files: "key = value" lines, comments, "[section]" lines, and the
// numbers in their values. Each driver has its own keys; the syntax is this one.
//
// A line ends at LF; spaces, tabs and CR at either end of a line do not count. Empty
// lines and lines that begin with # or ; are comments. A line "[name]" starts a section
// when the reader knows `name`; any other line is a key, "=", and a value, each trimmed
// of spaces and tabs. Messages name the file and the line: "<name>:<line>: <what>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keyvalue {

// One line that is not a comment.
struct Line {
  int number = 0;            // from 1
  std::string_view section;  // a section line: its name (key and value empty)
  std::string_view key;
  std::string_view value;
};

// Hands each line of `text` in order to `visit`, which returns "" or a whole message
// (see `where`); `sections` are the section names the reader knows. Stops at the first
// message and returns it; a line that is neither a section nor "key = value" gives
// "<name>:<line>: expected key = value". "" when every line was taken.
using Visit = std::function<std::string(const Line&)>;
std::string read_lines(std::string_view text, const std::string& name,
                       const std::vector<std::string_view>& sections, const Visit& visit);

// "<name>:<line>: ", the head of a message about that line.
std::string where(const std::string& name, int line);

// Each reader returns "" with `out` set, or what is wrong with the value, `out` unchanged.
// A decimal integer, optionally negative, from `min` to `max`: else "not an integer" or
// "out of range (<min> to <max>)".
std::string read_integer(std::string_view value, int64_t min, int64_t max, int64_t& out);
template <typename T>
std::string read_integer(std::string_view value, int64_t min, int64_t max, T& out) {
  int64_t n = 0;
  std::string error = read_integer(value, min, max, n);
  if (error.empty()) out = static_cast<T>(n);
  return error;
}
// A decimal number with an optional fraction and exponent, from `min` to `max`: else
// "not a number" or "out of range".
std::string read_decimal(std::string_view value, double min, double max, double& out);

// The whole of file `path` in `text`; "" or "<path>: cannot open: <reason>".
std::string read_file(const std::string& path, std::string& text);

}  // namespace keyvalue
