#include "log/log.h"

#include <cstdio>

#include "never_destroyed.h"

namespace tesmira {

namespace {

// Never destroyed: threads still running while the process exits may log.
platform::Mutex& log_mutex() {
  static NeverDestroyed<platform::Mutex> mutex;
  return mutex.get();
}

void write_stdout(const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

LogSink g_sink{platform::local_time_of_day, write_stdout};

// "HH:MM:SS.hh " is 12 bytes.
constexpr std::size_t kStampBytes = 12;

// Writes 0..99 as two digits with a leading zero.
void put_two_digits(char* out, int value) {
  unsigned v = static_cast<unsigned>(value) % 100U;
  out[0] = static_cast<char>('0' + v / 10U);
  out[1] = static_cast<char>('0' + v % 10U);
}

}  // namespace

std::size_t format_log_line(char (&line)[kLogLineBytes], const platform::TimeOfDay& now,
                            const char* format, va_list args) {
  put_two_digits(line, now.hour);
  line[2] = ':';
  put_two_digits(line + 3, now.minute);
  line[5] = ':';
  put_two_digits(line + 6, now.second);
  line[8] = '.';
  put_two_digits(line + 9, now.millisecond / 10);
  line[11] = ' ';
  // The message gets what is left but one byte for the newline and one for the terminator.
  constexpr std::size_t room = kLogLineBytes - kStampBytes - 1;
  // The analyzer loses track of va_start once the list is passed on.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  int n = std::vsnprintf(line + kStampBytes, room, format, args);
  std::size_t message = 0;
  if (n > 0) message = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
  std::size_t length = kStampBytes + message;
  line[length++] = '\n';
  line[length] = '\0';
  return length;
}

void log_vprint(const char* format, va_list args) {
  char line[kLogLineBytes];
  platform::MutexGuard guard(log_mutex());
  std::size_t length = format_log_line(line, g_sink.clock(), format, args);
  g_sink.write(line, length);
}

void log_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprint(format, args);
  va_end(args);
}

bool log_create_mutex() { return log_mutex().create(); }

LogSink log_set_sink(LogSink sink) {
  // Swapped under the lock so that lines being written meanwhile see one sink.
  platform::MutexGuard guard(log_mutex());
  LogSink previous = g_sink;
  if (sink.clock == nullptr) sink.clock = platform::local_time_of_day;
  if (sink.write == nullptr) sink.write = write_stdout;
  g_sink = sink;
  return previous;
}

}  // namespace tesmira
