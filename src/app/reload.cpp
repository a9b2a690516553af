#include "app/reload.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "app/readiness.h"
#include "app/startup_rules.h"
#include "app/status_files.h"
#include "intake/in_buffer.h"
#include "log/log.h"
#include "platform/service_manager.h"
#include "server/net_in.h"
#include "server/net_settings.h"
#include "server/output_settings.h"
#include "server/viewer_settings.h"
#include "tuner/lifecycle.h"
#include "tuner/pid_filters.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

// What a running program cannot take over: the server binds, sizes its
// buffers and paces its batches once at its start; the input buffer is
// allocated once; the scheduling is set once; the viewers' server binds and
// takes its bounds once; the outputs open their sockets once.
// The outputs' keys (output_key) are restart keys too.
constexpr std::array<std::string_view, 13> kRestartKeys = {
    "priority",         "processor",          "listen_port",         "listen_ip",   "inbuffer_size",
    "max_buffer_size",  "max_buffering_time", "kicker_stream_speed", "pump_buffer", "http_port",
    "http_max_clients", "http_max_lag",       "http_allow",
};

// What the tuner takes at an opening: the channel, the driver, the filters
// and the service.
constexpr std::array<std::string_view, 11> kTunerKeys = {
    "lnb", "tuner",          "kelvane", "diseqc",  "diseqc11",          "diseqc12",
    "ss1", "ss1_mac_filter", "pids",    "service", "keep_original_pat",
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The first echo of each key, and the keys in the order they came.
std::map<std::string, std::string> first_echoes(const std::vector<LookupEcho>& echoes,
                                                std::vector<std::string>* order) {
  std::map<std::string, std::string> first;
  for (const LookupEcho& echo : echoes) {
    if (first.emplace(echo.key, echo.value).second && order != nullptr) {
      order->push_back(echo.key);
    }
  }
  return first;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) {
    if (!text.empty()) text += ", ";
    text += key;
  }
  return text;
}

// Filled by read_every_setting to check `pids`; the tuner's stays as it is.
PidTable& scratch_pid_table() {
  static PidTable table;
  return table;
}

// The service manager hears of a reload only once it has heard READY=1:
// before, the unit is still starting, and READY=1 waits for the port.
void tell_service_manager(const char* state) {
  if (program_readiness().ready()) platform::service_notify(state);
}

void say_not_applied(const std::string& why) {
  log_failure("Reload: %s; every setting stays as it runs.", why.c_str());
  tell_service_manager("READY=1");
}

// The reload's last line: what changed and was applied, what the tuner did,
// and what waits for a restart.
void log_reload_outcome(const ReloadChanges& changes, bool reopen, int tuner) {
  if (changes.empty()) {
    log_print("Reload: done; nothing changed.");
    return;
  }
  std::vector<std::string> taken = changes.live;
  taken.insert(taken.end(), changes.tuner.begin(), changes.tuner.end());
  std::string line = "Reload: done; ";
  line += taken.empty() ? "nothing applied" : "applied: " + joined(taken);
  const bool failed = reopen && tuner != 0 && tuner != kTunerClosed;
  if (reopen && tuner == 0) {
    line += " (the tuner was re-initialised)";
  } else if (reopen && tuner == kTunerClosed) {
    line += " (the tuner not re-initialised: a stop is under way)";
  } else if (failed) {
    line += " (the tuner did not start again with them; see above)";
  }
  if (!changes.restart.empty()) line += "; kept until a restart: " + joined(changes.restart);
  line += ".";
  if (failed) {
    log_failure("%s", line.c_str());
  } else {
    log_print("%s", line.c_str());
  }
}

}  // namespace

ReloadKind reload_kind(const std::string& key) {
  if (one_of(kRestartKeys, key) || is_output_key(key)) return ReloadKind::restart;
  if (one_of(kTunerKeys, key)) return ReloadKind::tuner;
  return ReloadKind::live;
}

ReloadChanges reload_changes(const std::vector<LookupEcho>& running,
                             const std::vector<LookupEcho>& fresh) {
  std::vector<std::string> order;
  const std::map<std::string, std::string> before = first_echoes(running, nullptr);
  const std::map<std::string, std::string> after = first_echoes(fresh, &order);
  // A key that only the running settings looked up (a diseqc word of a
  // channel that is gone) changed too.
  for (const auto& [key, value] : before) {
    if (after.find(key) == after.end()) order.push_back(key);
  }
  ReloadChanges changes;
  for (const std::string& key : order) {
    const auto was = before.find(key);
    const auto is = after.find(key);
    if (was != before.end() && is != after.end() && was->second == is->second) continue;
    switch (reload_kind(key)) {
      case ReloadKind::live:
        changes.live.push_back(key);
        break;
      case ReloadKind::tuner:
        changes.tuner.push_back(key);
        if (key == "pids") changes.pids = true;
        break;
      case ReloadKind::restart:
        changes.restart.push_back(key);
        break;
    }
  }
  return changes;
}

std::string read_every_setting(const SettingsStore& store) {
  std::string failure;
  conf_int(store, "priority", kDefaultPriority);
  conf_int(store, "refresh", kDefaultRefresh_s);
  read_status_file_paths(store);
  if (!load_pid_table(store, scratch_pid_table())) {
    failure = "a pids item is outside 0 to " + std::to_string(kMaxPid);
  }
  std::vector<OutputSettings> outputs;
  if (!read_output_settings(store, outputs) && failure.empty()) {
    failure = "an output line cannot be used (see above)";
  }
  conf_int(store, "pump_buffer", kDefaultPumpBuffer);
  read_viewer_settings(store);
  read_net_settings(store);
  read_send_buffer_size(store);
  read_inbuffer_size(store);
  std::string tuner = tuner_check_settings(store);
  if (failure.empty()) failure = std::move(tuner);
  conf_int(store, "processor", kNoAffinity);
  return failure;
}

SettingsStore keep_restart_keys(SettingsStore fresh, const SettingsStore& running) {
  std::vector<std::string> names(kRestartKeys.begin(), kRestartKeys.end());
  for (int32_t n = 1; n <= kMaxOutputs; ++n) names.push_back(output_key(n));
  for (const std::string& name : names) {
    fresh.erase(name);
    if (auto it = running.find(name); it != running.end()) fresh.insert(*it);
  }
  return fresh;
}

void reload_settings(bool (*restart_status_timer)(int64_t period_ms)) {
  tell_service_manager(platform::reloading_notice().c_str());
  log_print("Reload requested: reading %s again.", kSettingsFileName);
  std::string failure;
  std::optional<SettingsStore> read = conf_read_again(failure);
  if (!read) return say_not_applied(failure);
  SettingsStore fresh = std::move(*read);

  const SettingsSnapshot running = settings_snapshot();
  std::vector<LookupEcho> before;
  {
    // What runs, without a word: neither echoes nor the notes on values.
    LogMute mute;
    LookupRecord quiet(true);
    read_every_setting(*running);
    before = quiet.echoes();
  }
  std::vector<LookupEcho> after;
  {
    LookupRecord record(false);
    failure = read_every_setting(fresh);
    after = record.echoes();
  }
  if (!failure.empty()) return say_not_applied(std::string(kSettingsFileName) + ": " + failure);

  const ReloadChanges changes = reload_changes(before, after);
  const std::map<std::string, std::string> was = first_echoes(before, nullptr);
  const std::map<std::string, std::string> is = first_echoes(after, nullptr);
  for (const std::string& key : changes.restart) {
    const auto old = was.find(key);
    const std::string running_value = old != was.end() ? old->second : "";
    const auto now = is.find(key);
    log_warning(
        "Reload: %s needs a restart to change from \"%s\" to \"%s\"; it stays \"%s\" until "
        "then.",
        key.c_str(), running_value.c_str(), now != is.end() ? now->second.c_str() : "",
        running_value.c_str());
  }
  if (!settings_replace(keep_restart_keys(std::move(fresh), *running))) {
    return say_not_applied("the settings store has no lock, so it cannot be replaced safely");
  }
  const SettingsSnapshot applied = settings_snapshot();

  // What runs on the main thread and the server's batches take the new
  // values at once; the tuner takes its own under its lock.
  {
    LogMute mute;
    LookupRecord quiet(true);
    status_files_use(read_status_file_paths(*applied));
    restart_status_timer(status_period_ms(conf_int(*applied, "refresh", kDefaultRefresh_s)));
    net_set_log_send_info(read_net_settings(*applied).log_send_info);
  }
  const bool reopen = !changes.tuner.empty();
  const int tuner = tuner_reload(*applied, reopen, changes.pids);

  log_reload_outcome(changes, reopen, tuner);
  tell_service_manager("READY=1");
}

}  // namespace tesmira
