#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"
#include "never_destroyed.h"
#include "settings/known_keys.h"
#include "settings/settings.h"

namespace tesmira {

namespace {

// Built on first use and never destroyed: threads still running while the
// process exits may go on reading it.
SettingsStore& program_store() {
  static NeverDestroyed<SettingsStore> store;
  return store.get();
}

// The UTF-8 byte-order mark.
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

const SettingsStore& settings_store() { return program_store(); }

std::string missing_settings_file_line(const char* name, const std::string& directory) {
  return std::string("settings file ") + name + " not found in " + directory +
         " (the working directory): every setting has its default.";
}

SettingsLoad conf_load(std::string_view extra) {
  SettingsStore& store = program_store();
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  // Opened by its name in the working directory, which needs no conversion
  // of the folder's name; the lines name the whole path.
  const std::string path =
      ec ? std::string(kSettingsFileName) : (here / kSettingsFileName).string();
  SettingsLoad load;
  bool missing = false;
  std::string file = conf_read_file(kSettingsFileName, &missing, &load.unreadable, path.c_str());
  if (load.unreadable) return load;
  // Editors on Windows start a file with a byte-order mark; left in, it
  // would become part of the first key, which no lookup then finds.
  if (file.rfind(kByteOrderMark, 0) == 0) {
    file.erase(0, std::char_traits<char>::length(kByteOrderMark));
    log_warning(
        "warning: settings file %s starts with a byte-order mark (EF BB BF): it is skipped; save "
        "the file without one.",
        path.c_str());
  }
  conf_parse(store, file);
  conf_parse(store, extra);
  for (const std::string& warning : settings_warnings(file + "\n" + std::string(extra))) {
    log_warning("%s", warning.c_str());
  }
  if (missing) {
    load.missing_line =
        missing_settings_file_line(kSettingsFileName, ec ? "an unknown folder" : here.string());
  }
  return load;
}

void settings_replace_store(SettingsStore store) { program_store() = std::move(store); }

int32_t conf_int(const char* key, int32_t def) { return conf_int(settings_store(), key, def); }

std::string conf_string(const char* key, const char* def) {
  return conf_string(settings_store(), key, def);
}

std::vector<std::string> conf_list(const char* key, const char* def) {
  return conf_list(settings_store(), key, def);
}

}  // namespace tesmira
