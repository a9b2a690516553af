#include "settings/known_keys.h"

#include <algorithm>
#include <array>
#include <set>

#include "settings/settings.h"

namespace tesmira {

namespace {

// The one list of the settings keys; a lookup of a key missing here would
// warn about a setting the program reads.
constexpr std::array<std::string_view, 45> kKnownKeys = {
    "priority",
    "refresh",
    "metrics_file",
    "status_file",
    "pids",
    "output1",
    "output2",
    "output3",
    "output4",
    "output5",
    "output6",
    "output7",
    "output8",
    "output9",
    "output10",
    "output11",
    "output12",
    "output13",
    "output14",
    "output15",
    "output16",
    "pump_buffer",
    "http_port",
    "http_max_clients",
    "http_max_lag",
    "http_allow",
    "kicker_stream_speed",
    "log_send_info",
    "max_buffering_time",
    "max_buffer_size",
    "listen_port",
    "listen_ip",
    "inbuffer_size",
    "lnb",
    "tuner",
    "kelvane",
    "diseqc",
    "diseqc11",
    "diseqc12",
    "show_signal_info",
    "ss1",
    "ss1_mac_filter",
    "service",
    "keep_original_pat",
    "processor",
};

}  // namespace

std::span<const std::string_view> known_keys() { return kKnownKeys; }

bool is_known_key(std::string_view key) {
  return std::find(kKnownKeys.begin(), kKnownKeys.end(), key) != kKnownKeys.end();
}

std::vector<std::string> settings_warnings(std::string_view text) {
  std::vector<std::string> warnings;
  std::set<std::string, std::less<>> warned;
  const std::string clean = conf_clean(text);
  const std::string_view all(clean);
  std::size_t pos = 0;
  while ((pos = all.find_first_not_of('\0', pos)) != std::string_view::npos) {
    const std::size_t line_end = all.find('\0', pos);
    const std::string_view line = all.substr(pos, line_end - pos);
    pos = line_end;

    // The key as the parser takes it: up to the first space or '='.
    const std::string_view key = line.substr(0, line.find_first_of(" ="));
    const std::size_t tab = key.find('\t');
    if (tab != std::string_view::npos) {
      const std::string_view name = key.substr(0, tab);
      if (warned.insert(std::string(name)).second) {
        warnings.push_back("warning: a tab follows \"" + std::string(name) +
                           "\"; only spaces and \"=\" separate a key from its value");
      }
      continue;
    }
    // Lines the parser ignores (no key or no value) are not settings at all.
    const std::size_t value = line.find_first_not_of(" =", key.size());
    if (key.empty() || key.size() == line.size() || value == std::string_view::npos) continue;
    if (!is_known_key(key) && warned.insert(std::string(key)).second) {
      warnings.push_back("warning: unknown key \"" + std::string(key) + "\"");
    }
  }
  return warnings;
}

}  // namespace tesmira
