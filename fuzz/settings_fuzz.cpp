// Feeds arbitrary bytes to the settings parser, the number syntax and the
// list splitter. Built only with clang's fuzzer and sanitizers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log/log.h"
#include "settings/number.h"
#include "settings/settings.h"

namespace {

void discard(const char* /*text*/, std::size_t /*length*/) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    tesmira::log_set_sink({nullptr, discard});
    return true;
  }();
  (void)quiet;

  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string clean = tesmira::conf_clean(text);
  if (clean.size() != size + 1 || clean.back() != '\0') __builtin_trap();

  tesmira::SettingsStore store;
  tesmira::conf_parse(store, text);
  for (const auto& [key, value] : store) {
    // The parser's promises about what it stores.
    if (key.empty() || value.empty()) __builtin_trap();
    if (key.find_first_of(std::string_view(" =#\r\n\0", 6)) != std::string::npos) __builtin_trap();
    if (key[0] == '\t') __builtin_trap();
    if (value.find_first_of(std::string_view("#\r\n\0", 4)) != std::string::npos) __builtin_trap();
    if (value.front() == ' ' || value.front() == '=') __builtin_trap();
    if (value.back() == ' ' || value.back() == '\t') __builtin_trap();
    (void)tesmira::conf_int(store, key.c_str(), -1);
    (void)tesmira::conf_string(store, key.c_str(), "");
    (void)tesmira::conf_list(store, key.c_str(), "");
  }

  (void)tesmira::parse_number(text);
  (void)tesmira::parse_hex(text);
  for (const std::string& item : tesmira::split_list(text)) {
    if (item.empty() || item.find_first_of(", ") != std::string::npos) __builtin_trap();
    (void)tesmira::parse_number(item);
  }
  return 0;
}
