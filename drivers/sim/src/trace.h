// The call trace: one line per entry-point call, appended and flushed at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace ksim {

class Trace {
 public:
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace();

  // Opens `path` for appending; returns an empty string or the error.
  std::string open(const std::string& path);

  bool enabled() const { return file_ != nullptr; }

  // Appends `text` and a line feed, under a lock, and flushes.
  void line(const std::string& text);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// printf-style formatting into a string of at most 511 bytes.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return {};
  return std::string(buf,
                     n < static_cast<int>(sizeof buf) ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Bytes as upper-case hex digits, `separator` between them.
std::string hex_bytes(const uint8_t* data, int count, const char* separator);

}  // namespace ksim
