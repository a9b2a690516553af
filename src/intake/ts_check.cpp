#include "intake/ts_check.h"

#include <cstring>
#include <new>

#include "log/log.h"
#include "never_destroyed.h"

namespace tesmira {

namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kTransportError = 0x80;     // byte 1
constexpr uint8_t kPayloadUnitStart = 0x40;   // byte 1
constexpr uint8_t kPidHighBits = 0x1F;        // byte 1
constexpr uint8_t kScrambling = 0xC0;         // byte 3
constexpr uint8_t kAdaptationField = 0x20;    // byte 3
constexpr uint8_t kPayload = 0x10;            // byte 3
constexpr uint8_t kContinuityCounter = 0x0F;  // byte 3

// Header and pointer field in front of a unit start's payload.
constexpr int32_t kUnitStartOffset = 5;
// Header in front of a continuation's payload.
constexpr int32_t kContinuationOffset = 4;

void restart(PidRecord& record) {
  record.in_section = 0;
  record.area_fill = 0;
}

}  // namespace

void ts_check_packet(PidAssembly& assembly, StreamCounters& counters, const uint8_t* packet) {
  const uint8_t flags = packet[1];
  const uint8_t control = packet[3];
  if (packet[0] != kSyncByte) return;
  if ((flags & kTransportError) != 0) return;
  if ((control & kScrambling) != 0) return;
  const int32_t pid = (flags & kPidHighBits) << 8 | packet[2];
  if (pid == kNullPid) return;
  // Without payload the sender does not step the counter.
  if ((control & kPayload) == 0) return;

  const int32_t cc = control & kContinuityCounter;
  PidRecord& record = assembly.records[pid];
  if (!record.area) {
    record.area.reset(new (std::nothrow) uint8_t[kAreaBytes]);
    if (!record.area) return;  // a later packet of the PID tries again
    record.area_fill = 0;
    record.in_section = 0;
    record.next_cc = cc;
  }

  // A repeat of the previous packet: nothing changes.
  if (cc == ((record.next_cc - 1) & kContinuityCounter)) return;
  if (cc != record.next_cc) {
    log_print("ts: discontinuity (pid = %d, cc = %d, must be %d)", pid, cc, record.next_cc);
    counters.discontinuities.fetch_add(1, std::memory_order_relaxed);
    restart(record);
  }
  record.next_cc = (cc + 1) & kContinuityCounter;

  // A packet with an adaptation field steps the counter like any other
  // payload packet, so it is followed; only payload-only packets are gathered.
  if ((control & kAdaptationField) != 0) return;

  if (record.area_fill + kPacketBytes >= kAreaBytes) restart(record);

  int32_t start = 0;
  if (record.in_section == 0) {
    if ((flags & kPayloadUnitStart) == 0) return;
    start = packet[4] + kUnitStartOffset;
    record.in_section = 1;
    if (start >= kPacketBytes) {
      restart(record);
      return;
    }
  } else {
    start = (flags & kPayloadUnitStart) != 0 ? kUnitStartOffset : kContinuationOffset;
  }

  const int32_t length = kPacketBytes - start;
  std::memcpy(record.area.get() + record.area_fill, packet + start,
              static_cast<std::size_t>(length));
  record.area_fill += length;
  // Single writer (one delivery at a time), so no read-modify-write is needed.
  counters.bytes_in.store(
      counters.bytes_in.load(std::memory_order_relaxed) + static_cast<uint32_t>(length),
      std::memory_order_relaxed);
}

PacketChecker& packet_checker() {
  static PacketChecker& checker = []() -> PacketChecker& {
    static NeverDestroyed<PacketChecker> storage;
    storage.get().lock.create();  // in_buffer_init reports a lock that could not be made
    return storage.get();
  }();
  return checker;
}

void ts_check_packet(const uint8_t* packet) {
  ts_check_packet(packet_checker().assembly, stream_counters(), packet);
}

}  // namespace tesmira
