// A bounded queue of whole log lines, oldest first, held in one ring of bytes
// so that queueing a line never allocates. Not locked: its owner holds
// log_mutex around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/clock.h"

namespace tesmira {

class LineQueue {
 public:
  // Room for `capacity` bytes of lines, each stored with two bytes of length.
  // The storage is obtained and touched here, so the queue costs the same
  // memory whether it is ever filled or not.
  explicit LineQueue(std::size_t capacity);
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // False when the storage could not be obtained; such a queue takes nothing.
  bool ok() const { return ring_ != nullptr; }

  // Appends one finished line (1 to kLogLineBytes - 1 bytes). While earlier
  // lines are counted as dropped, the line that reports them goes first,
  // stamped `now`, so it stands where the gap is. A line that finds no room
  // is dropped and counted. False when `line` was dropped.
  bool push(const char* line, std::size_t length, const platform::TimeOfDay& now);

  // Queues the report of the lines dropped so far, stamped `now`, when there
  // are any and there is room for it.
  void push_drop_report(const platform::TimeOfDay& now);

  // Moves the oldest lines, as many whole ones as fit, into `out`; returns
  // the bytes moved. `room` of at least kLogLineBytes always moves one line.
  std::size_t pop(char* out, std::size_t room);

  bool empty() const { return used_ == 0; }
  uint32_t dropped() const { return dropped_; }
  // Bytes of lines queued and taken out since the queue was made.
  uint64_t pushed_bytes() const { return pushed_bytes_; }
  uint64_t popped_bytes() const { return popped_bytes_; }

 private:
  bool fits(std::size_t length) const;
  void put(const char* line, std::size_t length);
  void copy_in(const char* from, std::size_t length);
  void copy_out(char* to, std::size_t length);
  bool report_drops(const platform::TimeOfDay& now, std::size_t also_needed);

  std::unique_ptr<char[]> ring_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // offset of the oldest line
  std::size_t used_ = 0;  // bytes held, length fields included
  uint32_t dropped_ = 0;  // lines dropped since the last report; saturates
  uint64_t pushed_bytes_ = 0;
  uint64_t popped_bytes_ = 0;
};

}  // namespace tesmira
