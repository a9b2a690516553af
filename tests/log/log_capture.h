// Collects the console log's lines in a test and restores the previous sink.
// Lines from several threads need log_create_mutex() first: the collector
// relies on log_mutex and takes no lock of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/clock.h"

namespace tesmira::testing {

class LogCapture {
 public:
  // Length of "HH:MM:SS.hh ".
  static constexpr std::size_t kStampBytes = 12;

  explicit LogCapture(platform::TimeOfDay now = {12, 34, 56, 780}) {
    now_ = now;
    lines_.clear();
    previous_ = log_set_sink({&LogCapture::clock, &LogCapture::collect});
  }
  ~LogCapture() { log_set_sink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static void set_time(platform::TimeOfDay now) { now_ = now; }

  // Every line as written: time stamp, message, newline.
  const std::vector<std::string>& lines() const { return lines_; }

  // The messages alone, without time stamp and newline.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      std::string message = line.size() >= kStampBytes ? line.substr(kStampBytes) : line;
      if (!message.empty() && message.back() == '\n') message.pop_back();
      out.push_back(message);
    }
    return out;
  }

  void clear() { lines_.clear(); }

 private:
  static platform::TimeOfDay clock() { return now_; }
  // Runs under log_mutex once it exists, so it takes no lock of its own.
  static void collect(const char* text, std::size_t length) { lines_.emplace_back(text, length); }

  static inline platform::TimeOfDay now_{};
  static inline std::vector<std::string> lines_;
  LogSink previous_;
};

}  // namespace tesmira::testing
