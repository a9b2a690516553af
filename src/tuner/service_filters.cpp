#include "tuner/service_filters.h"

#include "intake/late_delivery.h"
#include "log/log.h"

namespace tesmira {

namespace {

// After a refusal's line that passed its gate: how many were left out.
void say_held_back(const LineGate& gate, const char* call) {
  if (gate.held_back() > 0) {
    log_failure("%lld more %s refusals for the service's filters since the last one logged.",
                static_cast<long long>(gate.held_back()), call);
  }
}

}  // namespace

bool pids_deliver(const PidTable& table, int32_t pid) {
  if (table.pid_enabled[kMaxPid] != 0) return true;
  return pid >= 0 && pid < kMaxPid && table.pid_enabled[static_cast<std::size_t>(pid)] != 0;
}

void add_service_filter(const TunerDriver& driver, const PidTable& table, ServiceFilters& filters,
                        DataCallback callback, int32_t pid, int64_t now_ms) {
  if (pid < 0 || pid >= kMaxPid || pids_deliver(table, pid)) return;
  const auto p = static_cast<std::size_t>(pid);
  if (filters.installed[p] || driver.SetFilter == nullptr) return;
  // Open before the call: the new filter may deliver before SetFilter returns.
  const bool was_removed = filters.removed[p];
  const int32_t removed_number = filters.number[p];
  filters.removed[p] = false;
  open_pid_gate(pid);
  if (call_entry(driver, "SetFilter", driver.SetFilter, pid, callback, 2, 1, &filters.number[p]) ==
      0) {
    // What the removed filter still delivers stays dropped.
    if (was_removed) {
      filters.removed[p] = true;
      filters.number[p] = removed_number;
      close_pid_gate(pid, removed_number);
    }
    if (filters.set_refusals.pass(now_ms)) {
      log_set_filter_failed(pid);
      say_held_back(filters.set_refusals, "SetFilter");
    }
    return;
  }
  filters.installed[p] = true;
}

void remove_service_filter(const TunerDriver& driver, ServiceFilters& filters, int32_t pid,
                           int64_t now_ms) {
  if (pid < 0 || pid >= kMaxPid) return;
  const auto p = static_cast<std::size_t>(pid);
  if (!filters.installed[p]) return;
  filters.installed[p] = false;
  if (driver.DelFilter == nullptr) return;
  if (call_entry(driver, "DelFilter", driver.DelFilter, filters.number[p]) != 0) {
    // The filter is gone: whatever the driver delivers for it from now on breaks its rules.
    filters.removed[p] = true;
    close_pid_gate(pid, filters.number[p]);
  } else if (filters.del_refusals.pass(now_ms)) {
    // A filter that stays delivers as before: nothing of it is dropped.
    log_del_filter_failed(pid, filters.number[p]);
    say_held_back(filters.del_refusals, "DelFilter");
  }
}

void apply_service_filters(const TunerDriver& driver, const PidTable& table,
                           ServiceFilters& filters, DataCallback callback,
                           const ServiceUpdate& update, int64_t now_ms) {
  for (const int32_t pid : update.remove) remove_service_filter(driver, filters, pid, now_ms);
  for (const int32_t pid : update.add) {
    add_service_filter(driver, table, filters, callback, pid, now_ms);
  }
}

void remove_service_filters(const TunerDriver& driver, ServiceFilters& filters, int64_t now_ms) {
  for (int32_t pid = 0; pid < kMaxPid; ++pid) remove_service_filter(driver, filters, pid, now_ms);
}

}  // namespace tesmira
