// The call trace: one line per entry-point call, appended and flushed at once.
#pragma once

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

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Bytes as upper-case hex digits, `separator` between them.
std::string hex_bytes(const uint8_t* data, int count, const char* separator);

}  // namespace ksim
