// The table of wanted PIDs and the driver filters installed for them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "intake/ts_packet.h"
#include "settings/settings.h"
#include "tuner/driver.h"

namespace tesmira {

// The table's highest PID: one past the 13-bit PIDs, the one that drivers
// take for every packet of the stream.
inline constexpr int32_t kMaxPid = kPidCount;
inline constexpr std::size_t kPidSlots = kMaxPid + 1;

struct PidTable {
  // How often each PID is listed, stopping at 255; nonzero means one filter.
  std::array<uint8_t, kPidSlots> pid_enabled{};
  // The driver's number for each PID's filter, as last written by it.
  std::array<int32_t, kPidSlots> pid_filter{};
};

// The program's table.
PidTable& pid_table();

// Clears the counters and counts every `pids` item. False at the first item
// above 8192 taken as unsigned (so also a negative one), after a failure line
// that names it; the items before it stay counted. Main thread, at start-up.
bool load_pid_table(const SettingsStore& store, PidTable& table);

// "pids item 9000 is outside 0 to 8192.", with the value as read beside an
// item not written as that decimal number.
std::string pid_outside_line(const std::string& item, int32_t value);

inline constexpr std::size_t kMacFilterBytes = 12;

// The first 12 bytes of a datagram section to match, and which of them count.
struct MacFilter {
  std::array<uint8_t, kMacFilterBytes> data{};
  std::array<uint8_t, kMacFilterBytes> mask{};
};

// The table id 0x3E and the MAC address given as up to six hexadecimal pairs,
// most significant first; "??" matches any byte. An odd last character and
// pairs after the sixth are ignored.
MacFilter build_mac_filter(std::string_view text);

// Where the filters deliver.
struct FilterCallbacks {
  DataCallback transport = nullptr;
  DataCallback section = nullptr;
};

// One transport filter per enabled PID, or with `ss1` set one section filter
// built into `mac` (which must outlive the filters), in ascending PID order.
// Stops at the first refusal; the filters already installed stay. 0 when
// every enabled PID has its filter. `section_mode`, when given, tells
// whether `ss1` asked for section filters.
int install_filters(const TunerDriver& driver, PidTable& table, const SettingsStore& store,
                    const FilterCallbacks& callbacks, MacFilter& mac, bool* section_mode = nullptr);

// Deletes the filter last stored for every enabled PID, in ascending order;
// a refusal is logged and removal goes on. Nothing without DelFilter.
void remove_filters(const TunerDriver& driver, const PidTable& table);

// The lines for a driver's refusal of a transport filter for `pid`, and of
// the removal of filter `filter_number` of `pid`; the service's filters say
// them too. Any thread.
void log_set_filter_failed(int32_t pid);
void log_del_filter_failed(int32_t pid, int32_t filter_number);

}  // namespace tesmira
