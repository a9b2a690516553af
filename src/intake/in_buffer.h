// The classic client's input buffer, between its sink on the driver's
// delivery threads and the streaming server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/mutex.h"
#include "settings/settings.h"

namespace tesmira {

struct InBuffer {
  std::unique_ptr<uint8_t[]> in_buffer;      // buffer_capacity bytes
  int32_t buffer_capacity = 0;               // fixed after creation
  std::atomic<int32_t> fill{0};              // bytes held; written under buffer_mutex
  platform::Mutex buffer_mutex;              // guards in_buffer and fill
  std::atomic<int32_t> client_connected{0};  // 1 while a client is served
};

// The program's input buffer.
InBuffer& in_buffer();

// Obtains `capacity` bytes (below 0 counts as 0) and the lock. On failure
// logs a line naming the size and returns false.
bool in_buffer_create(InBuffer& buffer, int32_t capacity);

// inbuffer_size when the settings do not give it, in bytes: the input buffer
// and the server's send buffer, which takes a whole input buffer at once.
inline constexpr int32_t kDefaultInBufferSize = 20000000;

// Looks inbuffer_size up (the lookup echoes it).
int32_t read_inbuffer_size(const SettingsStore& store);

}  // namespace tesmira
