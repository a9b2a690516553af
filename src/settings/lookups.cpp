#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "settings/number.h"
#include "settings/settings.h"

namespace tesmira {

namespace {

bool is_list_separator(char c) { return c == ',' || c == ' '; }

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// This thread's innermost record, if any.
thread_local LookupRecord* t_record = nullptr;

}  // namespace

LookupRecord::LookupRecord(bool quiet) : quiet_(quiet), outer_(t_record) { t_record = this; }

LookupRecord::~LookupRecord() { t_record = outer_; }

void note_lookup(const char* key, const std::string& value) {
  if (t_record != nullptr) t_record->echoes_.push_back({or_empty(key), value});
}

bool lookups_quiet() { return t_record != nullptr && t_record->quiet_; }

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_list_separator(text[pos])) ++pos;
    std::size_t start = pos;
    while (pos < text.size() && !is_list_separator(text[pos])) ++pos;
    if (pos > start) items.emplace_back(text.substr(start, pos - start));
  }
  return items;
}

int32_t conf_int(const SettingsStore& store, const char* key, int32_t def) {
  key = or_empty(key);
  auto it = store.find(key);
  int32_t result = it != store.end() ? parse_number(it->second) : def;
  note_lookup(key, std::to_string(result));
  if (lookups_quiet()) return result;
  log_print("** conf_int: %s=%d", key, result);
  if (it != store.end() && !is_whole_number(it->second)) {
    log_warning("warning: %s value \"%s\" read as %d", key, it->second.c_str(), result);
  }
  return result;
}

int32_t read_number_item(const char* key, std::string_view item) {
  const int32_t value = parse_number(item);
  if (!lookups_quiet() && !is_whole_number(item)) {
    log_warning("warning: %s item \"%.*s\" read as %d", or_empty(key),
                static_cast<int>(item.size()), item.data(), value);
  }
  return value;
}

std::string conf_string(const SettingsStore& store, const char* key, const char* def) {
  key = or_empty(key);
  auto it = store.find(key);
  std::string result = it != store.end() ? it->second : std::string(or_empty(def));
  note_lookup(key, result);
  if (!lookups_quiet()) log_print("** conf_string: %s=%s", key, result.c_str());
  return result;
}

std::vector<std::string> conf_list(const SettingsStore& store, const char* key, const char* def) {
  key = or_empty(key);
  auto it = store.find(key);
  std::vector<std::string> items = split_list(it != store.end() ? std::string_view(it->second)
                                                                : std::string_view(or_empty(def)));
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(item);
  }
  note_lookup(key, joined);
  if (!lookups_quiet()) log_print("** conf_list: %s=%s", key, joined.c_str());
  return items;
}

}  // namespace tesmira
