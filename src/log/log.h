// The console log: timestamped lines on standard output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace tesmira {

// Room for one line: time stamp, message and newline.
inline constexpr std::size_t kLogLineBytes = 1024;

// Bytes of lines the writer thread holds while standard output does not take
// them (some 4000 lines of the usual length); lines beyond are dropped and
// counted.
inline constexpr std::size_t kLogQueueBytes = std::size_t{256} * 1024;

// What a line reports, as the syslog priorities that the systemd journal
// reads from a "<N>" in front of a line: a failure (something the program
// was set to do could not be done), a warning (something is off, the
// program goes on as it is) or anything else.
enum class LogPriority : uint8_t { failure = 3, warning = 4, info = 6 };

// Writes one line: "HH:MM:SS.hh ", the formatted message, a newline. A line
// longer than kLogLineBytes is cut, keeping its time stamp and newline.
// log_print writes an info line, log_warning and log_failure the others;
// the three look the same unless the journal prefix is on.
// Any thread; takes log_mutex for the stamp and the queueing only. Once the
// writer runs, the line is queued and never waited for; before, it is
// written at once.
void log_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_vprint(LogPriority priority, const char* format, va_list args);

// For as long as one lives, the lines of the thread that made it are not
// written at all (a reload looks the running settings up again without a
// word). The thread that makes it.
class LogMute {
 public:
  LogMute();
  ~LogMute();
  LogMute(const LogMute&) = delete;
  LogMute& operator=(const LogMute&) = delete;
};

// With `on`, every line starts with its priority as "<3>", "<4>" or "<6>",
// which the journal takes off again and keeps as the entry's priority.
// Main thread, at start-up before the first line.
void log_set_journal_prefix(bool on);

// What goes in front of a line of `priority`: its journal prefix while that
// is on, else "". Any thread.
const char* log_line_prefix(LogPriority priority);

// Creates log_mutex. Until it exists lines are written without a lock.
// Main thread, during start-up.
bool log_create_mutex();

// Starts the writer thread that takes queued lines to the sink, so that no
// caller of log_print ever waits for the output. Needs log_mutex; false (and
// lines go on being written at once) when the thread cannot be started.
// Main thread, during start-up.
bool log_start_writer();

// Waits until the writer has written every line queued so far, with the
// count of dropped ones, for at most `timeout_ms`: an output that does not
// move cannot hold the exit. Lines that other threads log afterwards are no
// longer written (until a later call), as the process ends with its caller.
// Main thread, before the process exits; takes log_mutex.
void log_flush_for_exit(int64_t timeout_ms);

// Builds a finished line into `line` and returns its length (newline
// included, at most kLogLineBytes - 1 so the buffer stays a C string).
// `prefix` (a journal prefix, or "") goes in front of the time stamp.
std::size_t format_log_line(char (&line)[kLogLineBytes], const platform::TimeOfDay& now,
                            const char* prefix, const char* format, va_list args);

// Where lines go and where their time comes from; tests replace both.
struct LogSink {
  platform::TimeOfDay (*clock)() = nullptr;
  void (*write)(const char* text, std::size_t length) = nullptr;
};

// Replaces the sink; a null member keeps the default (local time, stdout
// flushed after every line). Returns the sink that was in force.
LogSink log_set_sink(LogSink sink);

}  // namespace tesmira
