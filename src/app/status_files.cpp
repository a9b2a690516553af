#include "app/status_files.h"

#include "app/metrics_text.h"
#include "app/status_json.h"
#include "log/log.h"
#include "never_destroyed.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/service_manager.h"
#include "settings/settings.h"

namespace tesmira {

namespace {

struct StatusFiles {
  StatusFile metrics{kMetricsFileKey, {}, {}};
  StatusFile status{kStatusFileKey, {}, {}};
  // Held for each write, which the stop's bound may make on its own thread.
  platform::Mutex lock;
  bool ended = false;  // the last write has been made
};

// The paths are set by start-up and by a reload, on the main thread, under
// the lock.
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

// Both files, unless the last write has been made. The lock is held.
void write_both(StatusFiles& files, const StatusSnapshot& snapshot) {
  if (files.ended) return;
  if (!files.metrics.path.empty()) write_and_report(files.metrics, metrics_text(snapshot));
  if (!files.status.path.empty()) write_and_report(files.status, status_json(snapshot));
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
  // The stop's bound may be writing on its own thread.
  platform::MutexGuard hold(files.lock);
  // A file named anew is reported afresh.
  if (files.metrics.path != paths.metrics) files.metrics = {kMetricsFileKey, paths.metrics, {}};
  if (files.status.path != paths.status) files.status = {kStatusFileKey, paths.status, {}};
}

void status_files_init() {
  StatusFiles& files = status_files();
  // Made whether or not a file is named now, since a reload may name one.
  // Without the lock the writes are made unguarded by the main thread only:
  // the stop's bound never gets it and leaves the files as they are.
  const bool locked = files.lock.create();
  status_files_use(read_status_file_paths(*settings_snapshot()));
  if (!locked && status_files_on()) {
    log_warning(
        "The status files' lock cannot be created: their last write at the stop may "
        "be missing.");
  }
}

bool status_files_on() {
  const StatusFiles& files = status_files();
  return !files.metrics.path.empty() || !files.status.path.empty();
}

void write_status_files(const StatusSnapshot& snapshot) {
  StatusFiles& files = status_files();
  platform::MutexGuard hold(files.lock);
  write_both(files, snapshot);
}

void write_status_files_at_stop(bool wait) {
  StatusFiles& files = status_files();
  if (wait) {
    files.lock.lock();
  } else if (!files.lock.try_lock()) {
    return;
  }
  if (files.metrics.path.empty() && files.status.path.empty()) {
    files.lock.unlock();
    return;
  }
  StatusSnapshot snapshot;
  read_line_figures(snapshot);
  // The program ends: no client is served after it.
  snapshot.client_connected = false;
  read_file_figures(snapshot);
  snapshot.up = false;
  write_both(files, snapshot);
  files.ended = true;
  files.lock.unlock();
}

}  // namespace tesmira
