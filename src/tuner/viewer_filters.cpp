#include "tuner/viewer_filters.h"

#include <string>

#include "log/log.h"
#include "never_destroyed.h"

namespace tesmira {

namespace {

// "pid 4096", "pids 4096, 4097", with PID 8192 named for what it is.
std::string pids_text(const ViewerPids& pids) {
  std::string list;
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    if (!pids[static_cast<size_t>(pid)]) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(pid);
    if (pid == kMaxPid) list += " (the whole transponder)";
  }
  return (pids.count() == 1 ? "pid " : "pids ") + list;
}

std::string count_text(int32_t n) {
  return std::to_string(n) + (n == 1 ? " filter" : " filters") + " for viewers";
}

// The first line of a kind, then at most one a gap, with those left out;
// `text` without its full stop.
void say(LineGate& gate, int64_t now_ms, bool warning, const std::string& text) {
  if (!gate.pass(now_ms)) return;
  const int64_t left_out = gate.held_back();
  const std::string line =
      (left_out > 0 ? text + " (" + std::to_string(left_out) + " more like it left out)" : text) +
      ".";
  if (warning) {
    log_warning("%s", line.c_str());
  } else {
    log_print("%s", line.c_str());
  }
}

// Whether `pid` is wanted and still needs a filter of its own.
bool needs_filter(const ViewerPids& wanted, const ViewerFilters& filters, const PidTable& table,
                  size_t pid) {
  return wanted[pid] && !filters.installed[pid] && table.pid_enabled[pid] == 0;
}

bool install_one(const TunerDriver& driver, ViewerFilters& filters, int32_t pid) {
  const auto p = static_cast<size_t>(pid);
  DataCallback callback = pid == kMaxPid ? filters.all_callback : filters.pids_callback;
  if (driver.SetFilter == nullptr || callback == nullptr) return false;
  // Before the call: the filter may deliver before SetFilter returns.
  filters.flags->on[p].store(1);
  if (call_entry(driver, "SetFilter", driver.SetFilter, pid, callback, 2, 1, &filters.number[p]) ==
      0) {
    filters.flags->on[p].store(0);
    return false;
  }
  filters.installed.set(p);
  filters.flags->installed.fetch_add(1);
  return true;
}

// False when DelFilter refused.
bool remove_one(const TunerDriver& driver, ViewerFilters& filters, int32_t pid) {
  const auto p = static_cast<size_t>(pid);
  // What it still delivers is dropped from now on.
  filters.flags->on[p].store(0);
  filters.installed.reset(p);
  filters.flags->installed.fetch_sub(1);
  if (driver.DelFilter == nullptr || !driver.loaded()) return true;
  return call_entry(driver, "DelFilter", driver.DelFilter, filters.number[p]) != 0;
}

}  // namespace

ViewerFilterFlags& viewer_filter_flags() {
  static NeverDestroyed<ViewerFilterFlags> flags;
  return flags.get();
}

ViewerFilterResult add_viewer_filters(const TunerDriver& driver, const PidTable& table,
                                      ViewerFilters& filters, const ViewerPids& wanted,
                                      int64_t now_ms) {
  ViewerFilterResult result;
  result.done = true;
  result.installed = filters.flags->installed.load();
  // The filters of pids deliver every packet: nothing to add.
  if (table.pid_enabled[kMaxPid] != 0) return result;
  ViewerPids added;
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    const auto p = static_cast<size_t>(pid);
    if (!needs_filter(wanted, filters, table, p)) continue;
    if (install_one(driver, filters, pid)) {
      added.set(p);
      continue;
    }
    for (int32_t undo = 0; undo < pid; ++undo) {
      if (added[static_cast<size_t>(undo)]) remove_one(driver, filters, undo);
    }
    result.refused = true;
    result.pid = pid;
    return result;
  }
  if (added.any()) {
    const int32_t n = filters.flags->installed.load();
    say(filters.add_lines, now_ms, false,
        "Filter added for viewers: " + pids_text(added) + " (" + count_text(n) + ")");
  }
  result.installed = filters.flags->installed.load();
  return result;
}

void remove_viewer_filters(const TunerDriver& driver, ViewerFilters& filters,
                           const ViewerPids& gone, int64_t now_ms) {
  ViewerPids removed;
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    const auto p = static_cast<size_t>(pid);
    if (!gone[p] || !filters.installed[p]) continue;
    removed.set(p);
    if (!remove_one(driver, filters, pid)) log_del_filter_failed(pid, filters.number[p]);
  }
  if (removed.none()) return;
  say(filters.remove_lines, now_ms, false,
      "Filter removed for viewers: " + pids_text(removed) + ", asked for by none in " +
          std::to_string(timing::kViewerFilterGrace_ms / 1000) + " s (" +
          count_text(filters.flags->installed.load()) + ")");
}

void set_viewer_filters(const TunerDriver& driver, const PidTable& table, ViewerFilters& filters,
                        const ViewerPids& wanted, int64_t now_ms) {
  remove_viewer_filters(driver, filters, filters.installed & ~wanted, now_ms);
  if (table.pid_enabled[kMaxPid] != 0) return;
  // One at a time, so that a refusal costs only its own PID.
  ViewerPids added;
  ViewerPids refused;
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    const auto p = static_cast<size_t>(pid);
    if (!needs_filter(wanted, filters, table, p)) continue;
    if (install_one(driver, filters, pid)) {
      added.set(p);
    } else {
      refused.set(p);
    }
  }
  const int32_t n = filters.flags->installed.load();
  if (added.any()) {
    say(filters.add_lines, now_ms, false,
        "Filter added for viewers: " + pids_text(added) + " (" + count_text(n) + ")");
  }
  if (refused.any()) {
    say(filters.refusal_lines, now_ms, true,
        "Filter for viewers not added: SetFilter failed for " + pids_text(refused) + " with " +
            count_text(n) + " installed; their viewers go without them");
  }
}

void close_viewer_filters(const TunerDriver& driver, ViewerFilters& filters) {
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    const auto p = static_cast<size_t>(pid);
    if (filters.installed[p] && !remove_one(driver, filters, pid)) {
      log_del_filter_failed(pid, filters.number[p]);
    }
  }
  filters.flags->closings.fetch_add(1);
}

}  // namespace tesmira
