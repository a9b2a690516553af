// The filters a followed service adds to those of `pids`: PID 0, its PMT,
// its PCR and its elementary streams, each installed only when the filters
// of `pids` do not deliver that PID already.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "log/line_gate.h"
#include "timing.h"
#include "tuner/driver.h"
#include "tuner/pid_filters.h"
#include "tuner/service_follower.h"

namespace tesmira {

struct ServiceFilters {
  std::bitset<kPidSlots> installed;         // PIDs with a filter of the service's
  std::array<int32_t, kPidSlots> number{};  // the driver's number for each
  // PIDs whose filter DelFilter removed in this opening, with its number
  // kept in `number`: their gates are closed (intake/late_delivery.h).
  std::bitset<kPidSlots> removed;
  // The refusals' lines, which tables that keep changing could repeat.
  LineGate set_refusals{timing::kServiceLineGap_ms};
  LineGate del_refusals{timing::kServiceLineGap_ms};
};

// Whether the filters of `pids` deliver `pid`: its own, or PID 8192's, which
// delivers every packet.
bool pids_deliver(const PidTable& table, int32_t pid);

// Installs a transport filter for `pid` into `filters`, unless `pids`
// delivers it or it has one; the PID's delivery gate is opened first. A refusal logs
// "SetFilter(pid=%d) failed." and the service goes on without that PID. The refusals' lines are
// bounded: the first, then at most one each timing::kServiceLineGap_ms of `now_ms`, followed by a
// line with the count of those left out. The thread that holds the tuner lock.
void add_service_filter(const TunerDriver& driver, const PidTable& table, ServiceFilters& filters,
                        DataCallback callback, int32_t pid, int64_t now_ms);

// Removes the service's filter for `pid`, if it has one, and closes the
// PID's delivery gate once DelFilter has removed it, so that what the driver
// delivers for it afterwards is dropped. A refusal logs
// "DelFilter(pid=%d, flt_n=%d) failed.", bounded as the SetFilter lines,
// and leaves the gate open: the filter may still be there.
// The thread that holds the tuner lock.
void remove_service_filter(const TunerDriver& driver, ServiceFilters& filters, int32_t pid,
                           int64_t now_ms);

// An update's filter calls: its removals, then its additions, each in
// ascending order. The caller logs its notes afterwards.
// The thread that holds the tuner lock.
void apply_service_filters(const TunerDriver& driver, const PidTable& table,
                           ServiceFilters& filters, DataCallback callback,
                           const ServiceUpdate& update, int64_t now_ms);

// Removes every filter of the service, in ascending order.
// The thread that holds the tuner lock.
void remove_service_filters(const TunerDriver& driver, ServiceFilters& filters, int64_t now_ms);

}  // namespace tesmira
