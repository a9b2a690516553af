// The settings file, the settings store and the typed lookups.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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

// Parses `text` into a new store as start-up does: the warnings of repeated
// keys, unknown keys and tabs after keys are logged.
SettingsStore settings_from_text(std::string_view text);

// Lookups on a given store; each writes one echo line. A conf_int value
// that is not wholly a number adds a warning with what it was read as.
int32_t conf_int(const SettingsStore& store, const char* key, int32_t def);
std::string conf_string(const SettingsStore& store, const char* key, const char* def);
std::vector<std::string> conf_list(const SettingsStore& store, const char* key, const char* def);

// An item of the list `key` read as a number; one that is not wholly in the
// number syntax logs a warning with the item and what it was read as.
int32_t read_number_item(const char* key, std::string_view item);

// The program's store as it stands: filled at start-up, replaced whole by a
// reload. A reader keeps its snapshot for as long as it reads, so that a
// replacement never changes a store under it.
// Any thread; takes the store's lock for the copy of the pointer.
using SettingsSnapshot = std::shared_ptr<const SettingsStore>;
SettingsSnapshot settings_snapshot();

// Makes `store` the program's store; readers that took a snapshot before
// keep theirs. False when the store's lock could not be made at start-up,
// so that a replacement would not be safe (nothing is replaced then).
// Main thread; takes the store's lock.
bool settings_replace(SettingsStore store);

// What a lookup echoed: its key and the value text after the "=".
struct LookupEcho {
  std::string key;
  std::string value;
  bool operator==(const LookupEcho&) const = default;
};

// For as long as it lives, the lookups of this thread note each key and the
// value they echo; `quiet` ones also write no line (neither echo nor
// warning), to see what a store gives without saying it.
// The thread that makes it; one at a time per thread.
class LookupRecord {
 public:
  explicit LookupRecord(bool quiet);
  ~LookupRecord();
  LookupRecord(const LookupRecord&) = delete;
  LookupRecord& operator=(const LookupRecord&) = delete;
  const std::vector<LookupEcho>& echoes() const { return echoes_; }

 private:
  friend void note_lookup(const char* key, const std::string& value);
  friend bool lookups_quiet();
  bool quiet_;
  std::vector<LookupEcho> echoes_;
  LookupRecord* outer_;
};

// Notes a lookup's echo in this thread's record, if any.
void note_lookup(const char* key, const std::string& value);
// True while this thread's lookups write no line.
bool lookups_quiet();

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

// Reads tesmira.ini from the working directory again, as conf_load does
// (its lines, a byte-order mark skipped), into a new store for a reload.
// Nothing when the file is not there or cannot be read, and `failure` says
// which. Main thread; no lock.
std::optional<SettingsStore> conf_read_again(std::string& failure);

// That line, for a settings file `name` missing from `directory`.
std::string missing_settings_file_line(const char* name, const std::string& directory);

// Replaces the program's store (tests only).
void settings_replace_store(SettingsStore store);

// Lookups on the program's store.
int32_t conf_int(const char* key, int32_t def);
std::string conf_string(const char* key, const char* def);
std::vector<std::string> conf_list(const char* key, const char* def);

}  // namespace tesmira
