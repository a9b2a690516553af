// Collects the console log's lines in a test and restores the previous sink.
// By default the collector relies on log_mutex and takes no lock of its own:
// lines from several threads then need log_create_mutex() first. With
// LogThreads::several the capture creates log_mutex itself and also locks its
// own store, so the test thread may read while other threads log.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/clock.h"

namespace tesmira::testing {

enum class LogThreads { one, several };

class LogCapture {
 public:
  // Length of "HH:MM:SS.hh ".
  static constexpr std::size_t kStampBytes = 12;

  explicit LogCapture(platform::TimeOfDay now = {12, 34, 56, 780},
                      LogThreads threads = LogThreads::one) {
    if (threads == LogThreads::several) log_create_mutex();
    now_ = now;
    locked_ = threads == LogThreads::several;
    clear();
    // After the lock above is released: collect() takes it under log_mutex.
    previous_ = log_set_sink({&LogCapture::clock, &LogCapture::collect});
  }
  explicit LogCapture(LogThreads threads) : LogCapture({12, 34, 56, 780}, threads) {}
  ~LogCapture() { log_set_sink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static void set_time(platform::TimeOfDay now) { now_ = now; }

  // Every line as written: time stamp, message, newline. Not locked: for
  // reading once the logging threads are done.
  const std::vector<std::string>& lines() const { return lines_; }

  // A copy of lines(), taken under the capture's lock.
  std::vector<std::string> raw() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

  // The messages alone, without time stamp and newline.
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      std::string message = line.size() >= kStampBytes ? line.substr(kStampBytes) : line;
      if (!message.empty() && message.back() == '\n') message.pop_back();
      out.push_back(message);
    }
    return out;
  }

  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }

 private:
  static platform::TimeOfDay clock() { return now_; }
  // Runs under log_mutex once it exists; takes the capture's own lock only
  // with LogThreads::several, so that by default log_mutex alone keeps the
  // lines whole.
  static void collect(const char* text, std::size_t length) {
    std::unique_lock<std::mutex> hold(mutex_, std::defer_lock);
    if (locked_) hold.lock();
    lines_.emplace_back(text, length);
  }

  static inline platform::TimeOfDay now_{};
  static inline bool locked_ = false;
  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
  LogSink previous_;
};

}  // namespace tesmira::testing
