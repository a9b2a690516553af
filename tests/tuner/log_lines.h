// Collects the messages the tuner logs, for the length of one test.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace tesmira::tuner_test {

class LogLines {
 public:
  LogLines() {
    log_create_mutex();
    clear();
    previous_ = log_set_sink({nullptr, &LogLines::collect});
  }
  ~LogLines() { log_set_sink(previous_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The messages, without time stamp and newline.
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> hold(mutex());
    return messages_();
  }

  void clear() {
    std::lock_guard<std::mutex> hold(mutex());
    messages_().clear();
  }

 private:
  static constexpr std::size_t kStampBytes = 12;  // "HH:MM:SS.hh "

  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& messages_() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void collect(const char* text, std::size_t length) {
    std::string line(text, length);
    line = line.size() >= kStampBytes ? line.substr(kStampBytes) : line;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> hold(mutex());
    messages_().push_back(line);
  }

  LogSink previous_;
};

}  // namespace tesmira::tuner_test
