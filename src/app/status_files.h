// The status files: a metrics file and a JSON status file, each named by a
// setting and rewritten whole on every status tick.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/status_snapshot.h"
#include "settings/settings.h"

namespace tesmira {

inline constexpr const char* kMetricsFileKey = "metrics_file";
inline constexpr const char* kStatusFileKey = "status_file";

// One status file and how its last write went.
struct StatusFile {
  const char* key = "";  // the setting that names it
  std::string path;      // "": not written
  std::string failure;   // why the last write failed; "" after a good one
};

// How a file is replaced: the platform's replace_file, or a test's.
using ReplaceFile = bool (*)(const std::string& path, std::string_view content,
                             std::string& failure);

// Replaces `file` with `content`, unless it has no path. Returns the warning
// to log when the write failed for another reason than the write before it
// (a good write in between counts as a change); nothing otherwise, so a file
// that stays unwritable is reported once. `unit_folder` is the one folder a
// service manager's instance may write ("" when not run by one): a path
// outside it gets a hint that names it. Pure but for `replace`.
std::optional<std::string> write_status_file(StatusFile& file, std::string_view content,
                                             ReplaceFile replace,
                                             std::string_view unit_folder = {});

// The files the settings name: "" for one that is off.
struct StatusFilePaths {
  std::string metrics;
  std::string status;
};

// Looks up both settings (default: empty, off), echoing them. Pure but for
// the echo.
StatusFilePaths read_status_file_paths(const SettingsStore& store);

// The status tick writes `paths` from now on. Main thread.
void status_files_use(const StatusFilePaths& paths);

// Looks up both settings in the program's store and uses them. Main thread,
// during start-up.
void status_files_init();

// True when a setting names a file. Main thread.
bool status_files_on();

// Writes the files whose settings name one, from `snapshot`, logging the
// warning of a file that cannot be written; nothing once the last write has
// been made. Main thread, on the status tick; the files' lock.
void write_status_files(const StatusSnapshot& snapshot);

// The files' last write, as the program ends: the figures as they stand,
// tesmira_up 0, no client served, no signal report; no write after it, so
// that a reader tells an instance that has ended from one that runs. With
// `wait` false it gives up while a tick is writing (the stop past its bound
// waits for nothing). Main thread at the exit, or the stop's bound; the
// files' lock.
void write_status_files_at_stop(bool wait);

}  // namespace tesmira
