#include "tuner/pid_filters.h"

#include <string>
#include <vector>

#include "log/log.h"
#include "settings/number.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

// Trivially destructible, so it stays valid while the process exits.
PidTable g_pid_table;

// Section bytes that take MAC address pairs 1 to 6.
constexpr std::size_t kMacPairSlots[] = {11, 10, 9, 8, 4, 3};

constexpr uint8_t kDatagramTableId = 0x3E;

}  // namespace

PidTable& pid_table() { return g_pid_table; }

std::string pid_outside_line(const std::string& item, int32_t value) {
  // The value as read where the item is not written as that decimal number
  // (0x2001, 8k1, 9000x), so that the line says what was judged.
  const std::string decimal = std::to_string(value);
  const std::string shown = item == decimal ? item : item + " (read as " + decimal + ")";
  return "pids item " + shown + " is outside 0 to " + std::to_string(kMaxPid) + ".";
}

bool load_pid_table(const SettingsStore& store, PidTable& table) {
  table.pid_enabled.fill(0);
  const std::vector<std::string> items = conf_list(store, "pids", "");
  // A followed service adds its own PIDs; without one no filter is set.
  if (items.empty() && store.find("service") == store.end()) {
    log_warning("warning: pids is empty and no service is set: nothing will be received.");
  }
  for (const std::string& item : items) {
    const int32_t value = read_number_item("pids", item);
    auto pid = static_cast<uint32_t>(value);
    if (pid > static_cast<uint32_t>(kMaxPid)) {
      log_failure("%s", pid_outside_line(item, value).c_str());
      return false;
    }
    // Saturates, so a PID listed 256 times keeps its filter.
    if (table.pid_enabled[pid] < 255) ++table.pid_enabled[pid];
  }
  return true;
}

bool load_pid_table() { return load_pid_table(*settings_snapshot(), g_pid_table); }

MacFilter build_mac_filter(std::string_view text) {
  MacFilter filter;
  std::size_t pairs = text.size() / 2;
  if (pairs > std::size(kMacPairSlots)) pairs = std::size(kMacPairSlots);
  for (std::size_t i = 0; i < pairs; ++i) {
    std::string_view pair = text.substr(i * 2, 2);
    if (pair == "??") continue;
    std::size_t slot = kMacPairSlots[i];
    filter.data[slot] = static_cast<uint8_t>(parse_hex(pair));
    filter.mask[slot] = 0xFF;
  }
  filter.data[0] = kDatagramTableId;
  filter.mask[0] = 0xFF;
  return filter;
}

void log_set_filter_failed(int32_t pid) { log_failure("SetFilter(pid=%d) failed.", pid); }

void log_del_filter_failed(int32_t pid, int32_t filter_number) {
  log_failure("DelFilter(pid=%d, flt_n=%d) failed.", pid, filter_number);
}

int install_filters(const TunerDriver& driver, PidTable& table, const SettingsStore& store,
                    const FilterCallbacks& callbacks, MacFilter& mac, bool* section_mode_out) {
  const bool section_mode = conf_int(store, "ss1", 0) != 0;
  if (section_mode_out != nullptr) *section_mode_out = section_mode;
  if (section_mode) mac = build_mac_filter(conf_string(store, "ss1_mac_filter", ""));
  // An opening only gets here with both entry points found.
  if (driver.SetFilter == nullptr || driver.SetBitFilter == nullptr) return kTunerFailure;
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    if (table.pid_enabled[pid] == 0) continue;
    int32_t* number = &table.pid_filter[pid];
    if (!section_mode) {
      if (call_entry(driver, "SetFilter", driver.SetFilter, pid, callbacks.transport, 2, 1,
                     number) == 0) {
        log_set_filter_failed(pid);
        return kTunerFailure;
      }
    } else if (call_entry(driver, "SetBitFilter", driver.SetBitFilter, pid, mac.data.data(),
                          mac.mask.data(), static_cast<int32_t>(kMacFilterBytes), callbacks.section,
                          number) == 0) {
      log_failure("SetBitFilter(pid=%d) failed.", pid);
      return kTunerFailure;
    }
  }
  return 0;
}

void remove_filters(const TunerDriver& driver, const PidTable& table) {
  if (driver.DelFilter == nullptr) return;
  for (int32_t pid = 0; pid <= kMaxPid; ++pid) {
    if (table.pid_enabled[pid] == 0) continue;
    if (call_entry(driver, "DelFilter", driver.DelFilter, table.pid_filter[pid]) == 0) {
      log_del_filter_failed(pid, table.pid_filter[pid]);
    }
  }
}

}  // namespace tesmira
