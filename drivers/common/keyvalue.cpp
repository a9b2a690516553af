#include "common/keyvalue.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace keyvalue {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string where(const std::string& name, int line) {
  return name + ":" + std::to_string(line) + ": ";
}

std::string read_lines(std::string_view text, const std::string& name,
                       const std::vector<std::string_view>& sections, const Visit& visit) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    Line l;
    l.number = number;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view section = line.substr(1, line.size() - 2);
      if (std::find(sections.begin(), sections.end(), section) != sections.end()) {
        l.section = section;
        if (std::string error = visit(l); !error.empty()) return error;
        continue;
      }
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return where(name, number) + "expected key = value";
    l.key = trim(line.substr(0, eq));
    l.value = trim(line.substr(eq + 1));
    if (std::string error = visit(l); !error.empty()) return error;
  }
  return {};
}

std::string read_integer(std::string_view value, int64_t min, int64_t max, int64_t& out) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return "not an integer";
  if (n < min || n > max) {
    return "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  }
  out = n;
  return {};
}

std::string read_decimal(std::string_view value, double min, double max, double& out) {
  const std::string s(value);
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || errno != 0) return "not a number";
  if (!(d >= min && d <= max)) return "out of range";
  out = d;
  return {};
}

std::string read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot open: " + std::strerror(errno);
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return {};
}

}  // namespace keyvalue
