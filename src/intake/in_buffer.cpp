#include "intake/in_buffer.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "log/log.h"
#include "never_destroyed.h"

namespace tesmira {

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

}  // namespace tesmira
