// Deliveries after DelFilter or StopDVB has returned, which a driver must
// not make but some do from threads that outlive them: they are dropped,
// never stored, and a library that made them is never unloaded, so that no
// thread runs the library's code after it is gone.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver_api.h"

namespace tesmira {

// What a late section delivery records for its PID, which a section does not carry.
inline constexpr int32_t kSectionDelivery = -2;
// No late delivery seen.
inline constexpr int32_t kNoLateDelivery = -1;

struct LateDeliveryWatch {
  std::atomic<bool> watching{false};                // from StopDVB's return until the wait ends
  std::atomic<uint32_t> count{0};                   // late deliveries seen
  std::atomic<int64_t> last_ms{0};                  // monotonic time of the latest
  std::atomic<int32_t> first_pid{kNoLateDelivery};  // PID of the first, or kSectionDelivery
  // A delivery for a filter removed while the tuner ran has been logged.
  std::atomic<bool> said_removed_filter{false};
};

// What came late during one closing.
struct LateDeliveries {
  uint32_t count = 0;
  int32_t first_pid = kNoLateDelivery;
  bool ended = true;  // none came for the quiet time before the bound was reached
};

// The delivery path's look: one relaxed load while nobody watches.
// The driver's delivery threads; no lock.
void note_late_delivery(LateDeliveryWatch& watch, const uint8_t* data, int32_t count, bool section);
inline void note_if_late(LateDeliveryWatch& watch, const uint8_t* data, int32_t count,
                         bool section) {
  if (watch.watching.load(std::memory_order_relaxed)) {
    note_late_delivery(watch, data, count, section);
  }
}

// From now on every delivery counts as late.
// The closing thread, which holds the tuner lock.
void watch_late_deliveries(LateDeliveryWatch& watch);

// Waits until no delivery has come for `quiet_ms` (counted from the call, or
// from the latest late delivery), for at most `bound_ms`, then stops
// watching and says what came.
// The closing thread, which holds the tuner lock.
LateDeliveries wait_for_deliveries_to_end(LateDeliveryWatch& watch, int64_t quiet_ms,
                                          int64_t bound_ms);

// The program's watch, which its callbacks feed.
LateDeliveryWatch& late_delivery_watch();

// The callbacks that one opening of the tuner hands to the driver's
// filters. They pass deliveries on to the intake until the session ends,
// once the last filter has been removed, and from then on drop them,
// counted, and show them to the watch as late. Each opening gets callbacks of its
// own, so that a thread of the driver left over from an earlier opening,
// which calls the earlier ones, is told from the current one; after
// kDeliverySessions openings the first session's callbacks are used again.
inline constexpr int kDeliverySessions = 32;

struct DeliverySession {
  int index = -1;  // -1: no session, its callbacks are the intake's own
  DataCallback transport = nullptr;
  DataCallback section = nullptr;
};

// Opens the next session, whose callbacks pass deliveries to `transport`
// and `section` and show the late ones to `watch` (none when null).
// The thread that holds the tuner lock.
DeliverySession open_delivery_session(DataCallback transport, DataCallback section,
                                      LateDeliveryWatch* watch);

// Every filter of the session has been removed: its deliveries are dropped
// and shown to its watch from now on.
// The thread that holds the tuner lock.
void end_delivery_session(const DeliverySession& session);

// The gates of single PIDs within the open session. While the tuner runs,
// a filter of one PID can be removed and another installed; a driver that
// goes on delivering for the removed one after DelFilter has returned is
// told by the PID of the packets it delivers. Every gate is open when a
// session opens.
//
// Opens `pid`'s gate, before a filter for it is installed (a driver may
// deliver before SetFilter returns).
// The thread that holds the tuner lock.
void open_pid_gate(int32_t pid);

// Closes `pid`'s gate once DelFilter has removed its filter `filter`: from
// now on a transport delivery whose whole packets all carry closed PIDs is
// dropped, counted with the other dropped deliveries and shown to the
// session's watch; the first such delivery of the process is logged once,
// naming the filter and the PID. A delivery without a whole packet, or
// with one of an open PID, is passed on as it came.
// The thread that holds the tuner lock.
void close_pid_gate(int32_t pid, int32_t filter);

// The deliveries dropped so far, of every session.
// Any thread; no lock.
uint64_t dropped_deliveries();

}  // namespace tesmira
