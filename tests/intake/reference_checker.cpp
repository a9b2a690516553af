#include "reference_checker.h"

#include <cstring>
#include <new>

#include "log/log.h"

namespace tesmira::reference {

namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kTransportError = 0x80;     // byte 1
constexpr uint8_t kPayloadUnitStart = 0x40;   // byte 1
constexpr uint8_t kPidHighBits = 0x1F;        // byte 1
constexpr uint8_t kScrambling = 0xC0;         // byte 3
constexpr uint8_t kAdaptationField = 0x20;    // byte 3
constexpr uint8_t kPayload = 0x10;            // byte 3
constexpr uint8_t kContinuityCounter = 0x0F;  // byte 3
// Byte 5, the adaptation field's flags, when its length (byte 4) is not 0.
constexpr uint8_t kDiscontinuityIndicator = 0x80;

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
  const int32_t pid = (flags & kPidHighBits) << 8 | packet[2];
  if (pid == kNullPid) return;
  PidRecord& record = assembly.records[pid];
  // The sender may jump the counter where it sets the discontinuity indicator.
  const bool discontinuity = (control & kAdaptationField) != 0 && packet[4] > 0 &&
                             (packet[5] & kDiscontinuityIndicator) != 0;
  // Without payload the sender does not step the counter; a jump signalled
  // here shows on the PID's next payload packet.
  if ((control & kPayload) == 0) {
    if (discontinuity && record.area) record.next_cc = kCounterAfresh;
    return;
  }

  const int32_t cc = control & kContinuityCounter;
  if (!record.area) {
    record.area.reset(new (std::nothrow) uint8_t[kAreaBytes]);
    if (!record.area) return;  // a later packet of the PID tries again
    restart(record);
    record.next_cc = cc;
  }
  if (discontinuity || record.next_cc == kCounterAfresh) {
    // The counter starts afresh here; what was gathered does not go on.
    restart(record);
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

  // Packets with an adaptation field and scrambled packets step the counter
  // like any other payload packet, so they are followed; only clear
  // payload-only packets are gathered.
  if ((control & (kAdaptationField | kScrambling)) != 0) return;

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

}  // namespace tesmira::reference
