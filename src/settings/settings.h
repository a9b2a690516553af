// The settings file, the settings store and the typed lookups.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tesmira {

// Key to value, both byte strings, ordered by unsigned bytes.
using SettingsStore = std::map<std::string, std::string>;

inline constexpr const char* kSettingsFileName = "tesmira.ini";

// The whole file as raw bytes; an empty text when it is missing (silently,
// and `missing` is set when given), cannot be read or is no regular file
// (each said in one failure line, and `unreadable` is set when given). The
// lines call the file `named`, or `path` when it is null.
std::string conf_read_file(const char* path, bool* missing = nullptr, bool* unreadable = nullptr,
                           const char* named = nullptr);

// Blanks line ends, comments and the spaces and tabs at both ends of each
// line with zero bytes. The result is one byte longer than `text`.
std::string conf_clean(std::string_view text);

// Cleans `text` and adds each valid line to `store`; the first definition of
// a key wins and every repeat logs a warning.
void conf_parse(SettingsStore& store, std::string_view text);

// Splits a list value at runs of ',' and ' '; there are no empty items.
std::vector<std::string> split_list(std::string_view text);

// Lookups on a given store; each writes one echo line. A conf_int value
// that is not wholly a number adds a warning with what it was read as.
int32_t conf_int(const SettingsStore& store, const char* key, int32_t def);
std::string conf_string(const SettingsStore& store, const char* key, const char* def);
std::vector<std::string> conf_list(const SettingsStore& store, const char* key, const char* def);

// An item of the list `key` read as a number; one that is not wholly in the
// number syntax logs a warning with the item and what it was read as.
int32_t read_number_item(const char* key, std::string_view item);

// The program's store, filled once at start-up.
const SettingsStore& settings_store();

// What loading the settings found about the file.
struct SettingsLoad {
  // The file is there but could not be read (said in a failure line that
  // names it and the system's reason): start-up ends.
  bool unreadable = false;
  // The line start-up logs after its banner when there is no tesmira.ini:
  // where it was looked for, and that every setting has its default; else "".
  std::string missing_line;
};

// Reads tesmira.ini from the working directory, then `extra`, into the
// program's store. Called once, on the main thread, before any other
// thread exists.
SettingsLoad conf_load(std::string_view extra);

// That line, for a settings file `name` missing from `directory`.
std::string missing_settings_file_line(const char* name, const std::string& directory);

// Replaces the program's store (tests only; no other thread may be running).
void settings_replace_store(SettingsStore store);

// Lookups on the program's store.
int32_t conf_int(const char* key, int32_t def);
std::string conf_string(const char* key, const char* def);
std::vector<std::string> conf_list(const char* key, const char* def);

}  // namespace tesmira
