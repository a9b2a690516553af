#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"
#include "never_destroyed.h"
#include "platform/mutex.h"
#include "settings/known_keys.h"
#include "settings/settings.h"

namespace tesmira {

namespace {

// The program's store and the lock around its pointer. Built on first use
// (start-up's conf_load, before any other thread) and never destroyed:
// threads still running while the process exits may go on reading it.
struct ProgramStore {
  platform::Mutex lock;
  bool lock_made = false;
  SettingsSnapshot current = std::make_shared<const SettingsStore>();
};

ProgramStore& program_store() {
  static ProgramStore& instance = []() -> ProgramStore& {
    static NeverDestroyed<ProgramStore> store;
    store.get().lock_made = store.get().lock.create();
    return store.get();
  }();
  return instance;
}

// The UTF-8 byte-order mark.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// The settings file's whole path for the lines, and the folder it is in
// ("" when the working directory cannot be told).
struct SettingsPath {
  std::string path;
  std::string folder;
};

SettingsPath settings_path() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return {kSettingsFileName, ""};
  return {(here / kSettingsFileName).string(), here.string()};
}

// Editors on Windows start a file with a byte-order mark; left in, it
// would become part of the first key, which no lookup then finds.
void skip_byte_order_mark(std::string& file, const std::string& path) {
  if (file.rfind(kByteOrderMark, 0) != 0) return;
  file.erase(0, std::char_traits<char>::length(kByteOrderMark));
  log_warning(
      "warning: settings file %s starts with a byte-order mark (EF BB BF): it is skipped; save "
      "the file without one.",
      path.c_str());
}

}  // namespace

SettingsSnapshot settings_snapshot() {
  ProgramStore& program = program_store();
  platform::MutexGuard hold(program.lock);
  return program.current;
}

bool settings_replace(SettingsStore store) {
  if (!program_store().lock_made) return false;
  settings_replace_store(std::move(store));
  return true;
}

SettingsStore settings_from_text(std::string_view text) {
  SettingsStore store;
  conf_parse(store, text);
  for (const std::string& warning : settings_warnings(text)) log_warning("%s", warning.c_str());
  return store;
}

std::string missing_settings_file_line(const char* name, const std::string& directory) {
  return std::string("settings file ") + name + " not found in " + directory +
         " (the working directory): every setting has its default.";
}

SettingsLoad conf_load(std::string_view extra) {
  // Opened by its name in the working directory, which needs no conversion
  // of the folder's name; the lines name the whole path.
  const SettingsPath where = settings_path();
  SettingsLoad load;
  bool missing = false;
  std::string file =
      conf_read_file(kSettingsFileName, &missing, &load.unreadable, where.path.c_str());
  if (load.unreadable) return load;
  skip_byte_order_mark(file, where.path);
  settings_replace_store(settings_from_text(file + "\n" + std::string(extra)));
  if (missing) {
    load.missing_line = missing_settings_file_line(
        kSettingsFileName, where.folder.empty() ? "an unknown folder" : where.folder);
  }
  return load;
}

std::optional<SettingsStore> conf_read_again(std::string& failure) {
  const SettingsPath where = settings_path();
  bool missing = false;
  bool unreadable = false;
  std::string file = conf_read_file(kSettingsFileName, &missing, &unreadable, where.path.c_str());
  if (missing || unreadable) {
    failure = std::string(kSettingsFileName) +
              (missing ? " is not there" : " cannot be read (the line above says why)");
    return std::nullopt;
  }
  failure.clear();
  skip_byte_order_mark(file, where.path);
  return settings_from_text(file);
}

void settings_replace_store(SettingsStore store) {
  ProgramStore& program = program_store();
  SettingsSnapshot next = std::make_shared<const SettingsStore>(std::move(store));
  // The old store goes once its last reader lets it go, outside the lock.
  SettingsSnapshot old;
  platform::MutexGuard hold(program.lock);
  old = std::exchange(program.current, std::move(next));
}

int32_t conf_int(const char* key, int32_t def) { return conf_int(*settings_snapshot(), key, def); }

std::string conf_string(const char* key, const char* def) {
  return conf_string(*settings_snapshot(), key, def);
}

std::vector<std::string> conf_list(const char* key, const char* def) {
  return conf_list(*settings_snapshot(), key, def);
}

}  // namespace tesmira
