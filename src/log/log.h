// The console log: timestamped lines on standard output.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace tesmira {

// Room for one line: time stamp, message and newline.
inline constexpr std::size_t kLogLineBytes = 1024;

// Writes one line: "HH:MM:SS.hh ", the formatted message, a newline. A line
// longer than kLogLineBytes is cut, keeping its time stamp and newline.
void log_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_vprint(const char* format, va_list args);

// Creates log_mutex. Until it exists lines are written without a lock.
bool log_create_mutex();

// Builds a finished line into `line` and returns its length (newline
// included, at most kLogLineBytes - 1 so the buffer stays a C string).
std::size_t format_log_line(char (&line)[kLogLineBytes], const platform::TimeOfDay& now,
                            const char* format, va_list args);

// Where lines go and where their time comes from; tests replace both.
struct LogSink {
  platform::TimeOfDay (*clock)() = nullptr;
  void (*write)(const char* text, std::size_t length) = nullptr;
};

// Replaces the sink; a null member keeps the default (local time, stdout
// flushed after every line). Returns the sink that was in force.
LogSink log_set_sink(LogSink sink);

}  // namespace tesmira
