#include "settings.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kldvb {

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

struct Key {
  std::string_view name;
  int Settings::*field;
  int64_t min;
  int64_t max;
};

// Device numbers stop at 255, as the kernel's device numbering does.
constexpr Key kKeys[] = {
    {"adapter", &Settings::adapter, 0, 255},
    {"frontend", &Settings::frontend, 0, 255},
    {"demux", &Settings::demux, 0, 255},
    {"pause_after_voltage_ms", &Settings::pause_after_voltage_ms, 0, 1000},
    {"pause_after_command_ms", &Settings::pause_after_command_ms, 0, 1000},
    {"pause_after_burst_ms", &Settings::pause_after_burst_ms, 0, 1000},
    {"lock_timeout_ms", &Settings::lock_timeout_ms, 0, 60000},
    {"buffer_size", &Settings::buffer_size, 65536, 1 << 30},
};

}  // namespace

std::string parse_settings(std::string_view text, const std::string& name, Settings& out) {
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::string where = name + ":" + std::to_string(line_number) + ": ";
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return where + "expected key = value";
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    const Key* found = nullptr;
    for (const Key& k : kKeys) {
      if (k.name == key) found = &k;
    }
    if (found == nullptr) return where + "unknown key \"" + std::string(key) + "\"";
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr != value.data() + value.size()) {
      return where + std::string(key) + ": not an integer";
    }
    if (n < found->min || n > found->max) {
      return where + std::string(key) + ": out of range (" + std::to_string(found->min) + " to " +
             std::to_string(found->max) + ")";
    }
    out.*(found->field) = static_cast<int>(n);
  }
  return {};
}

std::string load_settings(Settings& out) {
  out = Settings{};
  const char* path = std::getenv(kSettingsVariable);
  if (path == nullptr || *path == '\0') return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string(path) + ": cannot open: " + std::strerror(errno);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_settings(text.str(), path, out);
}

}  // namespace kldvb
