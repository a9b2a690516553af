#include "app/status_files.h"

#include "app/metrics_text.h"
#include "app/status_json.h"
#include "log/log.h"
#include "never_destroyed.h"
#include "platform/file.h"
#include "platform/service.h"
#include "settings/settings.h"

namespace tesmira {

namespace {

struct StatusFiles {
  StatusFile metrics{kMetricsFileKey, {}, {}};
  StatusFile status{kStatusFileKey, {}, {}};
};

// Written by start-up and then by the status tick, both on the main thread.
StatusFiles& status_files() {
  static NeverDestroyed<StatusFiles> files;
  return files.get();
}

void write_and_report(StatusFile& file, const std::string& content) {
  if (std::optional<std::string> warning = write_status_file(file, content, platform::replace_file,
                                                             platform::service_runtime_folder())) {
    log_warning("%s", warning->c_str());
  }
}

}  // namespace

std::optional<std::string> write_status_file(StatusFile& file, std::string_view content,
                                             ReplaceFile replace, std::string_view unit_folder) {
  if (file.path.empty()) return std::nullopt;
  std::string failure;
  if (replace(file.path, content, failure)) {
    file.failure.clear();
    return std::nullopt;
  }
  if (failure.empty()) failure = "unknown error";
  if (failure == file.failure) return std::nullopt;
  file.failure = failure;
  std::string warning =
      "Warning: cannot write " + std::string(file.key) + " \"" + file.path + "\": " + failure;
  if (!unit_folder.empty() && file.path.rfind(unit_folder, 0) != 0) {
    // The unit lets its instance write nowhere else.
    const std::size_t slash = file.path.find_last_of('/');
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    warning += "; the service may write only in " + std::string(unit_folder);
    if (!name.empty()) {
      warning += ", such as " + std::string(file.key) + " = " + std::string(unit_folder) + name;
    }
  }
  return warning;
}

StatusFilePaths read_status_file_paths(const SettingsStore& store) {
  StatusFilePaths paths;
  paths.metrics = conf_string(store, kMetricsFileKey, "");
  paths.status = conf_string(store, kStatusFileKey, "");
  return paths;
}

void status_files_use(const StatusFilePaths& paths) {
  StatusFiles& files = status_files();
  // A file named anew is reported afresh.
  if (files.metrics.path != paths.metrics) files.metrics = {kMetricsFileKey, paths.metrics, {}};
  if (files.status.path != paths.status) files.status = {kStatusFileKey, paths.status, {}};
}

void status_files_init() { status_files_use(read_status_file_paths(*settings_snapshot())); }

bool status_files_on() {
  const StatusFiles& files = status_files();
  return !files.metrics.path.empty() || !files.status.path.empty();
}

void write_status_files(const StatusSnapshot& snapshot) {
  StatusFiles& files = status_files();
  if (!files.metrics.path.empty()) write_and_report(files.metrics, metrics_text(snapshot));
  if (!files.status.path.empty()) write_and_report(files.status, status_json(snapshot));
}

}  // namespace tesmira
