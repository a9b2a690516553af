#include "intake/late_delivery.h"

#include <algorithm>
#include <array>
#include <utility>

#include "intake/ts_packet.h"
#include "log/log.h"
#include "platform/clock.h"

namespace tesmira {

namespace {

// How often the wait looks at the latest delivery's time.
constexpr int64_t kLookEvery_ms = 10;

// The PID of a transport packet at `data`, or kNoLateDelivery when too short.
int32_t delivered_pid(const uint8_t* data, int32_t count) {
  if (data == nullptr || count < 3) return kNoLateDelivery;
  return packet_pid(data);
}

// One PID's gate within the open session: closed once DelFilter has removed
// its filter, which it remembers for the line.
struct PidGate {
  std::atomic<bool> closed{false};
  std::atomic<int32_t> filter{0};
};

// Constant-initialised and trivially destroyed, as the sessions below.
constinit std::array<PidGate, kPidCount> g_gates;
// How many gates are closed: while none is, a delivery is not looked at.
constinit std::atomic<int32_t> g_closed_gates{0};

// The PID of the first whole packet of a delivery whose whole packets all
// carry closed PIDs; kNoLateDelivery when one carries an open PID or there
// is none. A delivery not cut at packet boundaries is read at its whole
// packets only, so that no byte of a payload is taken for a PID.
int32_t removed_filter_pid(const uint8_t* data, int32_t count) {
  if (g_closed_gates.load(std::memory_order_acquire) == 0 || data == nullptr) {
    return kNoLateDelivery;
  }
  int32_t first = kNoLateDelivery;
  int32_t at = 0;
  while (count - at >= kPacketBytes) {
    if (!whole_packet_at(data, count, at)) {
      ++at;
      continue;
    }
    const int32_t pid = packet_pid(data + at);
    if (!g_gates[static_cast<size_t>(pid)].closed.load(std::memory_order_acquire)) {
      return kNoLateDelivery;
    }
    if (first == kNoLateDelivery) first = pid;
    at += kPacketBytes;
  }
  return first;
}

// The first delivery for a removed filter that `watch` sees is said; the
// count of all of them is in the closing's line.
void say_removed_filter_delivery(LateDeliveryWatch* watch, int32_t pid) {
  if (watch == nullptr || watch->said_removed_filter.exchange(true)) return;
  log_warning(
      "Warning: the driver delivered after DelFilter removed its filter (filter %d, pid %d); "
      "such deliveries are dropped.",
      g_gates[static_cast<size_t>(pid)].filter.load(), pid);
}

// Constant-initialised and trivially destroyed: valid for every delivery,
// also one that comes while the process exits.
constinit LateDeliveryWatch g_watch;

struct Session {
  std::atomic<bool> open{false};
  std::atomic<DataCallback> transport{nullptr};
  std::atomic<DataCallback> section{nullptr};
  std::atomic<LateDeliveryWatch*> watch{nullptr};
};

// Constant-initialised and trivially destroyed, as the watch.
constinit std::array<Session, kDeliverySessions> g_sessions;
constinit std::atomic<uint64_t> g_dropped{0};
// The session opened last; under the tuner lock.
constinit int g_last_session = -1;

// A delivery to one session's callback. A delivery that began before the
// session ended is passed on: it came while the filter was there.
// Neither is a delivery for a filter removed before it began.
void deliver(Session& session, uint8_t* data, int32_t count, bool section) {
  if (session.open.load(std::memory_order_acquire)) {
    const int32_t removed = section ? kNoLateDelivery : removed_filter_pid(data, count);
    if (removed == kNoLateDelivery) {
      const DataCallback target = section ? session.section.load() : session.transport.load();
      if (target != nullptr) target(data, count);
      return;
    }
    say_removed_filter_delivery(session.watch.load(), removed);
  }
  g_dropped.fetch_add(1, std::memory_order_relaxed);
  if (LateDeliveryWatch* watch = session.watch.load()) note_if_late(*watch, data, count, section);
}

template <size_t I>
void TESMIRA_DRIVER_CALL deliver_transport(uint8_t* data, int32_t count) {
  deliver(g_sessions[I], data, count, false);
}

template <size_t I>
void TESMIRA_DRIVER_CALL deliver_section(uint8_t* data, int32_t count) {
  deliver(g_sessions[I], data, count, true);
}

template <size_t... I>
constexpr std::array<DataCallback, sizeof...(I)> transport_callbacks(std::index_sequence<I...>) {
  return {&deliver_transport<I>...};
}

template <size_t... I>
constexpr std::array<DataCallback, sizeof...(I)> section_callbacks(std::index_sequence<I...>) {
  return {&deliver_section<I>...};
}

constexpr auto kTransportCallbacks =
    transport_callbacks(std::make_index_sequence<kDeliverySessions>{});
constexpr auto kSectionCallbacks = section_callbacks(std::make_index_sequence<kDeliverySessions>{});

}  // namespace

void note_late_delivery(LateDeliveryWatch& watch, const uint8_t* data, int32_t count,
                        bool section) {
  watch.last_ms.store(platform::monotonic_ms());
  int32_t none = kNoLateDelivery;
  watch.first_pid.compare_exchange_strong(none,
                                          section ? kSectionDelivery : delivered_pid(data, count));
  watch.count.fetch_add(1);
}

void watch_late_deliveries(LateDeliveryWatch& watch) {
  watch.count.store(0);
  watch.first_pid.store(kNoLateDelivery);
  watch.last_ms.store(0);
  watch.watching.store(true);
}

LateDeliveries wait_for_deliveries_to_end(LateDeliveryWatch& watch, int64_t quiet_ms,
                                          int64_t bound_ms) {
  const int64_t start = platform::monotonic_ms();
  LateDeliveries late;
  for (;;) {
    const int64_t now = platform::monotonic_ms();
    const int64_t quiet_since = std::max(start, watch.last_ms.load());
    if (now - quiet_since >= quiet_ms) break;
    if (now - start >= bound_ms) {
      late.ended = false;
      break;
    }
    platform::sleep_ms(std::min(kLookEvery_ms, quiet_ms - (now - quiet_since)));
  }
  watch.watching.store(false);
  late.count = watch.count.load();
  late.first_pid = watch.first_pid.load();
  return late;
}

LateDeliveryWatch& late_delivery_watch() { return g_watch; }

DeliverySession open_delivery_session(DataCallback transport, DataCallback section,
                                      LateDeliveryWatch* watch) {
  // The filters of the session before are gone with it.
  for (PidGate& gate : g_gates) gate.closed.store(false);
  g_closed_gates.store(0);
  g_last_session = (g_last_session + 1) % kDeliverySessions;
  const auto index = static_cast<size_t>(g_last_session);
  Session& next = g_sessions[index];
  next.transport.store(transport);
  next.section.store(section);
  next.watch.store(watch);
  next.open.store(true, std::memory_order_release);
  return {g_last_session, kTransportCallbacks[index], kSectionCallbacks[index]};
}

void end_delivery_session(const DeliverySession& session) {
  if (session.index < 0 || session.index >= kDeliverySessions) return;
  g_sessions[static_cast<size_t>(session.index)].open.store(false, std::memory_order_release);
}

void open_pid_gate(int32_t pid) {
  if (pid < 0 || pid >= kPidCount) return;
  if (g_gates[static_cast<size_t>(pid)].closed.exchange(false)) g_closed_gates.fetch_sub(1);
}

void close_pid_gate(int32_t pid, int32_t filter) {
  if (pid < 0 || pid >= kPidCount) return;
  PidGate& gate = g_gates[static_cast<size_t>(pid)];
  gate.filter.store(filter);
  if (!gate.closed.exchange(true)) g_closed_gates.fetch_add(1);
}

uint64_t dropped_deliveries() { return g_dropped.load(std::memory_order_relaxed); }

}  // namespace tesmira
