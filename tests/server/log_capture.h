// Collects the messages logged while a LogCapture lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace tesmira::test {

class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
    previous_ = log_set_sink(LogSink{nullptr, &LogCapture::write});
  }
  ~LogCapture() { log_set_sink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far, time stamp and newline removed.
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }

 private:
  static void write(const char* text, std::size_t length) {
    std::string line(text, length);
    if (line.size() >= 12) line.erase(0, 12);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(line);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }

  LogSink previous_;
};

}  // namespace tesmira::test
