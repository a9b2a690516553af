#include "sim/src/trace.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ksim {

Trace::~Trace() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string Trace::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) return path + ": cannot open the trace: " + std::strerror(errno);
  return {};
}

void Trace::line(const std::string& text) {
  if (file_ == nullptr) return;
  std::lock_guard<std::mutex> hold(mutex_);
  std::fputs(text.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

std::string hex_bytes(const uint8_t* data, int count, const char* separator) {
  std::string out;
  if (data == nullptr) return "(null)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += format("%02X", data[i]);
  }
  return out;
}

}  // namespace ksim
