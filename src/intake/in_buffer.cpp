#include "intake/in_buffer.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "intake/counters.h"
#include "intake/pat_rewriter.h"
#include "intake/ts_check.h"
#include "log/log.h"
#include "never_destroyed.h"

namespace tesmira {

namespace {

// Appends the whole delivery when a client is still connected and it fits;
// counts it as dropped when a client is connected and it does not.
void store_delivery(InBuffer& buffer, StreamCounters& counters, const uint8_t* data,
                    int32_t count) {
  platform::MutexGuard guard(buffer.buffer_mutex);
  // The server may have dropped the client since the unlocked look.
  if (buffer.client_connected.load(std::memory_order_relaxed) == 0) return;
  const int32_t fill = buffer.fill.load(std::memory_order_relaxed);
  // The buffer never holds buffer_capacity bytes; 64 bits so no count can wrap.
  if (int64_t{fill} + int64_t{count} >= int64_t{buffer.buffer_capacity}) {
    // Under buffer_mutex, so plain loads and stores add up across threads.
    constexpr auto relaxed = std::memory_order_relaxed;
    counters.deliveries_dropped.store(counters.deliveries_dropped.load(relaxed) + 1, relaxed);
    counters.bytes_dropped.store(
        counters.bytes_dropped.load(relaxed) + static_cast<uint64_t>(count), relaxed);
    if (count >= buffer.buffer_capacity) {
      counters.deliveries_dropped_oversized.store(
          counters.deliveries_dropped_oversized.load(relaxed) + 1, relaxed);
    }
    return;
  }
  uint8_t* stored = buffer.in_buffer.get() + fill;
  std::memcpy(stored, data, static_cast<std::size_t>(count));
  // The client's copy; the packet checker and the tables' mailbox see the
  // delivery as it came.
  if (buffer.pat_rewriter != nullptr) rewrite_pat_packets(*buffer.pat_rewriter, stored, count);
  buffer.fill.store(fill + count, std::memory_order_relaxed);
}

}  // namespace

InBuffer& in_buffer() {
  // Built, lock included, by whichever thread comes first, so the server
  // thread never sees a lock being created.
  static InBuffer& buffer = []() -> InBuffer& {
    static NeverDestroyed<InBuffer> storage;
    storage.get().buffer_mutex.create();  // in_buffer_init reports a failure
    return storage.get();
  }();
  return buffer;
}

int32_t read_inbuffer_size(const SettingsStore& store) {
  return conf_int(store, "inbuffer_size", kDefaultInBufferSize);
}

bool in_buffer_create(InBuffer& buffer, int32_t capacity) {
  if (capacity < 0) capacity = 0;
  if (!buffer.buffer_mutex.create()) {
    log_failure("Error: cannot create buffer_mutex for the input buffer of %d bytes.", capacity);
    return false;
  }
  std::unique_ptr<uint8_t[]> storage;
  if (capacity > 0) {
    // Value-initialised, so every page is written once now: the memory held
    // stays flat for the program's whole life, and a shortage shows here
    // rather than under a stream.
    storage.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(capacity)]());
    if (!storage) {
      log_failure("Error: cannot allocate the input buffer of %d bytes: %s", capacity,
                  std::strerror(ENOMEM));
      return false;
    }
  }
  // Published under the lock: the server may already be waiting for a client.
  platform::MutexGuard guard(buffer.buffer_mutex);
  buffer.in_buffer = std::move(storage);
  buffer.buffer_capacity = capacity;
  buffer.fill.store(0, std::memory_order_relaxed);
  return true;
}

void deliver_ts(InBuffer& buffer, PacketChecker& checker, StreamCounters& counters,
                const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0) return;
  if (buffer.client_connected.load(std::memory_order_relaxed) != 0) {
    store_delivery(buffer, counters, data, count);
  }
  const int32_t packets = count / kPacketBytes;
  if (packets == 0) return;
  platform::MutexGuard guard(checker.lock);
  for (int32_t i = 0; i < packets; ++i) {
    ts_check_packet(checker.assembly, counters, data + static_cast<std::size_t>(i) * kPacketBytes);
  }
}

}  // namespace tesmira
