// The filters installed for the viewers of the HTTP port, beside those of
// `pids` and `service`: one per PID a viewer asked for that `pids` does not
// deliver already, or one for PID 8192 (every packet) for a viewer of the
// whole transponder. They deliver to callbacks of their own, so that the
// classic client never receives their packets.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>

#include "log/line_gate.h"
#include "timing.h"
#include "tuner/driver.h"
#include "tuner/pid_filters.h"

namespace tesmira {

// PIDs 0 to 8191, and 8192 for the whole transponder.
using ViewerPids = std::bitset<kPidSlots>;

// What the deliveries read without a lock: which PIDs a viewers' filter
// delivers now. A flag is set before SetFilter is called and cleared before
// DelFilter is, so that a delivery is taken only while its filter is meant
// to be there.
struct ViewerFilterFlags {
  std::array<std::atomic<uint8_t>, kPidSlots> on{};
  std::atomic<int32_t> installed{0};  // filters installed for viewers
  std::atomic<uint64_t> closings{0};  // tuner closings: every filter gone
};

// The program's flags. Any thread; no lock.
ViewerFilterFlags& viewer_filter_flags();

// The viewers' filters of one tuner. Under the tuner lock.
struct ViewerFilters {
  ViewerPids installed;
  std::array<int32_t, kPidSlots> number{};
  DataCallback pids_callback = nullptr;  // a filter of one PID delivers here
  DataCallback all_callback = nullptr;   // the filter of PID 8192 here
  ViewerFilterFlags* flags = nullptr;
  LineGate add_lines{timing::kServiceLineGap_ms};
  LineGate remove_lines{timing::kServiceLineGap_ms};
  LineGate refusal_lines{timing::kServiceLineGap_ms};
};

// What an addition came to.
struct ViewerFilterResult {
  bool done = false;      // the tuner was there to ask
  bool refused = false;   // the driver refused a filter: nothing of the call stays
  int32_t pid = 0;        // for refused: the PID it refused
  int32_t installed = 0;  // filters for viewers installed (for refused: before the call)
  int32_t others = 0;     // for refused: the filters of pids and service installed
};

// Installs a filter for every PID of `wanted` that has none and that the
// filters of `table` do not deliver; PID 8192 only when `table` lacks it.
// All or nothing: at the first refusal the filters this call installed are
// removed again. One line for what it installed. The thread that holds the
// tuner lock.
ViewerFilterResult add_viewer_filters(const TunerDriver& driver, const PidTable& table,
                                      ViewerFilters& filters, const ViewerPids& wanted,
                                      int64_t now_ms);

// Removes the viewers' filters of the PIDs in `gone`; one line for them.
// The thread that holds the tuner lock.
void remove_viewer_filters(const TunerDriver& driver, ViewerFilters& filters,
                           const ViewerPids& gone, int64_t now_ms);

// Makes the viewers' filters those of `wanted`: removes the others, then
// adds what is missing (a refusal is said in a bounded line, and its PIDs
// go without). The thread that holds the tuner lock.
void set_viewer_filters(const TunerDriver& driver, const PidTable& table, ViewerFilters& filters,
                        const ViewerPids& wanted, int64_t now_ms);

// The tuner closes: every viewers' filter is removed (without lines), and
// the closings counted so that they are asked for again. The thread that
// closes the tuner, holding the tuner lock.
void close_viewer_filters(const TunerDriver& driver, ViewerFilters& filters);

}  // namespace tesmira
