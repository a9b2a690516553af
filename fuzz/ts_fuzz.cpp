// The transport path on arbitrary deliveries: blocks of any length, with and
// without a client, through the classic sink into a small input buffer and the
// packet checker, and through the program's own on_ts_data. Checks what the
// intake promises about the buffer's fill and the counters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_blocks.h"
#include "fuzz_quiet.h"
#include "intake/classic_sink.h"
#include "intake/counters.h"
#include "intake/delivery.h"
#include "intake/in_buffer.h"
#include "intake/intake.h"
#include "intake/ts_check.h"

namespace {

using tesmira::kPacketBytes;

// Small enough that deliveries often do not fit.
constexpr int32_t kCapacity = 16 * kPacketBytes;
// A payload byte count no packet can exceed (header of 4 bytes).
constexpr uint32_t kMaxPayload = kPacketBytes - 4;

struct Harness {
  tesmira::InBuffer buffer;
  tesmira::PacketChecker checker;
  tesmira::StreamCounters counters;
  tesmira::ClassicSink sink{buffer, counters};
  tesmira::StreamSinks sinks;
};

Harness& local() {
  static Harness* harness = [] {
    auto* h = new Harness;
    h->checker.lock.create();
    if (!tesmira::in_buffer_create(h->buffer, kCapacity)) __builtin_trap();
    if (!h->sinks.add(&h->sink)) __builtin_trap();
    return h;
  }();
  return *harness;
}

// The program's own buffer, for on_ts_data.
void init_global() {
  static const bool done = [] {
    if (!tesmira::in_buffer_create(tesmira::in_buffer(), kCapacity)) __builtin_trap();
    if (!tesmira::packet_checker().lock.created()) __builtin_trap();
    return true;
  }();
  (void)done;
}

void drain(tesmira::InBuffer& buffer) {
  tesmira::platform::MutexGuard guard(buffer.buffer_mutex);
  buffer.fill.store(0);
}

// One delivery into the local harness, checked against what it promises.
void deliver_checked(Harness& h, const uint8_t* data, int32_t count) {
  const int32_t fill_before = h.buffer.fill.load();
  const uint64_t in_before = h.counters.bytes_in.load();
  const uint64_t breaks_before = h.counters.discontinuities.load();
  const bool connected = h.buffer.client_connected.load() != 0;

  tesmira::deliver_ts(h.sinks, h.checker, h.counters, data, count);

  const int32_t fill = h.buffer.fill.load();
  if (fill < 0 || fill >= kCapacity) __builtin_trap();
  const bool fits = count > 0 && int64_t{fill_before} + count < kCapacity;
  if (connected && fits) {
    // Stored whole, byte for byte.
    if (fill != fill_before + count) __builtin_trap();
    if (std::memcmp(h.buffer.in_buffer.get() + fill_before, data,
                    static_cast<std::size_t>(count)) != 0) {
      __builtin_trap();
    }
  } else if (fill != fill_before) {
    __builtin_trap();
  }
  const int32_t packets = count > 0 ? count / kPacketBytes : 0;
  const uint64_t counted = h.counters.bytes_in.load() - in_before;
  if (counted > static_cast<uint64_t>(packets) * kMaxPayload) __builtin_trap();
  const uint64_t breaks = h.counters.discontinuities.load() - breaks_before;
  if (breaks > static_cast<uint64_t>(packets)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::fuzz::quiet_log();
  init_global();
  Harness& h = local();
  tesmira::fuzz::BlockReader input(data, size);
  drain(h.buffer);
  drain(tesmira::in_buffer());

  // Control bits: 1 a client is connected, 2 the server empties the buffers
  // first, 4 the count is negative (8: the most negative).
  tesmira::fuzz::Block block;
  while (input.next(block)) {
    const int32_t connected = block.control & 1;
    h.buffer.client_connected.store(connected);
    tesmira::in_buffer().client_connected.store(connected);
    if ((block.control & 2) != 0) {
      drain(h.buffer);
      drain(tesmira::in_buffer());
    }
    auto count = static_cast<int32_t>(block.length);
    if ((block.control & 4) != 0) count = (block.control & 8) != 0 ? INT32_MIN : -count;

    deliver_checked(h, block.bytes.get(), count);
    tesmira::on_ts_data(block.bytes.get(), count);
  }
  h.buffer.client_connected.store(0);
  tesmira::in_buffer().client_connected.store(0);
  return 0;
}
