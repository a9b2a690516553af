// Reading the settings file again while the program runs (SIGHUP).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace tesmira {

// How a reload treats a setting that changed.
enum class ReloadKind {
  live,     // applies at once
  tuner,    // applies through one re-initialisation of the tuner
  restart,  // keeps its running value until the program starts again
};

// The kind of `key`; a key the program does not read is live (it changes
// nothing). Pure.
ReloadKind reload_kind(const std::string& key);

// What a reload found: the keys whose value in effect changed, in the order
// of the lookups, by kind.
struct ReloadChanges {
  std::vector<std::string> live;
  std::vector<std::string> tuner;
  std::vector<std::string> restart;
  bool pids = false;  // the tuner's keys include pids
  bool empty() const { return live.empty() && tuner.empty() && restart.empty(); }
};

// The changes between what the lookups of the running settings echoed and
// what those of the new ones echo. A key read twice counts by its first
// echo. Pure.
ReloadChanges reload_changes(const std::vector<LookupEcho>& running,
                             const std::vector<LookupEcho>& fresh);

// Every lookup of start-up and of one opening of the tuner, in their order,
// on `store`, each echoed: "" when the program could run with them, else
// what is wrong (the first fault). Pure but for the echo.
std::string read_every_setting(const SettingsStore& store);

// `fresh`, with the keys that need a restart as `running` has them, so that
// the program's store says what runs. Pure.
SettingsStore keep_restart_keys(SettingsStore fresh, const SettingsStore& running);

// Reads tesmira.ini again and applies what changed: one line first, the echo
// of every lookup, a line for each key that needs a restart, and one line at
// the end saying what the reload did. A file that is not there, cannot be
// read or has faults changes nothing, and the line at the end says why.
// The service manager hears RELOADING=1 first and READY=1 at the end.
// `restart_status_timer` starts the status timer anew with a period in ms.
// Main thread (the message loop); takes the store's lock and the tuner lock.
void reload_settings(bool (*restart_status_timer)(int64_t period_ms));

}  // namespace tesmira
