#include "log/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>

#include "log/log_queue.h"
#include "never_destroyed.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace tesmira {

namespace {

// Never destroyed: threads still running while the process exits may log.
platform::Mutex& log_mutex() {
  static NeverDestroyed<platform::Mutex> mutex;
  return mutex.get();
}

// A failed write (a closed pipe, a full disk) loses its lines and nothing
// else: the error is cleared so that the next line is tried afresh.
void write_stdout(const char* text, std::size_t length) {
  if (std::fwrite(text, 1, length, stdout) != length || std::fflush(stdout) != 0) {
    std::clearerr(stdout);
  }
}

LogSink g_sink{platform::local_time_of_day, write_stdout};

// Set once at start-up, read by every line.
std::atomic<bool> g_journal_prefix{false};

// The queue between log_print and the writer thread; everything here is
// guarded by log_mutex.
struct LogWriter {
  LineQueue queue{kLogQueueBytes};
  std::condition_variable_any queued;   // the writer waits for lines
  std::condition_variable_any drained;  // the exit waits for the writer
  bool running = false;                 // lines go to the queue
  bool writing = false;                 // a batch is out of the queue, not yet written
  uint64_t written_bytes = 0;           // of the queue's lines, written out
  // Set at exit: the bytes of the lines queued until then, which are all the
  // writer still writes.
  uint64_t exit_mark = std::numeric_limits<uint64_t>::max();
};

LogWriter& log_writer() {
  static NeverDestroyed<LogWriter> writer;
  return writer.get();
}

// Lines handed to the sink in one write, at most.
constexpr std::size_t kWriteBatchBytes = std::size_t{16} * 1024;
static_assert(kWriteBatchBytes >= kLogLineBytes, "a batch must hold the longest line");

// The writer thread: takes whatever is queued, writes it outside the lock,
// and reports lines dropped meanwhile once the output has moved again.
void run_writer() {
  platform::set_thread_priority_normal();
  static char batch[kWriteBatchBytes];
  LogWriter& writer = log_writer();
  platform::Mutex& mutex = log_mutex();
  for (;;) {
    std::size_t length = 0;
    void (*write)(const char*, std::size_t) = nullptr;
    {
      platform::MutexGuard guard(mutex);
      writer.queued.wait(mutex, [&] {
        return !writer.queue.empty() && writer.queue.popped_bytes() < writer.exit_mark;
      });
      // Lines fall exactly on the mark, so this stops right there.
      const uint64_t to_mark = writer.exit_mark - writer.queue.popped_bytes();
      length = writer.queue.pop(batch, to_mark < sizeof batch ? to_mark : sizeof batch);
      write = g_sink.write;
      writer.writing = true;
    }
    write(batch, length);
    platform::MutexGuard guard(mutex);
    writer.writing = false;
    writer.written_bytes += length;
    writer.queue.push_drop_report(g_sink.clock());
    writer.drained.notify_all();
  }
}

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
                            const char* prefix, const char* format, va_list args) {
  // A prefix is a few bytes ("<6>"); the message keeps all but those.
  std::size_t at = std::strlen(prefix);
  if (at > kStampBytes) at = kStampBytes;
  std::memcpy(line, prefix, at);
  char* stamp = line + at;
  put_two_digits(stamp, now.hour);
  stamp[2] = ':';
  put_two_digits(stamp + 3, now.minute);
  stamp[5] = ':';
  put_two_digits(stamp + 6, now.second);
  stamp[8] = '.';
  put_two_digits(stamp + 9, now.millisecond / 10);
  stamp[11] = ' ';
  at += kStampBytes;
  // The message gets what is left but one byte for the newline and one for the terminator.
  const std::size_t room = kLogLineBytes - at - 1;
  // The analyzer loses track of va_start once the list is passed on.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  int n = std::vsnprintf(line + at, room, format, args);
  std::size_t message = 0;
  if (n > 0) message = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
  std::size_t length = at + message;
  line[length++] = '\n';
  line[length] = '\0';
  return length;
}

namespace {

// How many LogMute this thread holds.
thread_local int t_mutes = 0;

}  // namespace

LogMute::LogMute() { ++t_mutes; }

LogMute::~LogMute() { --t_mutes; }

void log_vprint(LogPriority priority, const char* format, va_list args) {
  if (t_mutes > 0) return;
  char line[kLogLineBytes];
  platform::MutexGuard guard(log_mutex());
  // Stamped under the lock, so lines keep the order of their stamps.
  const platform::TimeOfDay now = g_sink.clock();
  std::size_t length = format_log_line(line, now, log_line_prefix(priority), format, args);
  LogWriter& writer = log_writer();
  if (writer.running) {
    writer.queue.push(line, length, now);
    writer.queued.notify_one();
    return;
  }
  g_sink.write(line, length);
}

void log_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprint(LogPriority::info, format, args);
  va_end(args);
}

void log_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprint(LogPriority::warning, format, args);
  va_end(args);
}

void log_failure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprint(LogPriority::failure, format, args);
  va_end(args);
}

void log_set_journal_prefix(bool on) { g_journal_prefix.store(on); }

const char* log_line_prefix(LogPriority priority) {
  if (!g_journal_prefix.load(std::memory_order_relaxed)) return "";
  switch (priority) {
    case LogPriority::failure:
      return "<3>";
    case LogPriority::warning:
      return "<4>";
    case LogPriority::info:
      break;
  }
  return "<6>";
}

bool log_create_mutex() { return log_mutex().create(); }

bool log_start_writer() {
  platform::Mutex& mutex = log_mutex();
  LogWriter& writer = log_writer();
  {
    platform::MutexGuard guard(mutex);
    if (!mutex.created() || !writer.queue.ok()) return false;
    if (writer.running) return true;
    // Queued from now on: the thread takes whatever comes before it runs.
    writer.running = true;
  }
  if (platform::start_detached_thread("log_writer", run_writer)) return true;
  platform::MutexGuard guard(mutex);
  writer.running = false;
  // Nobody will write what was queued meanwhile: write it here.
  static char rest[kLogLineBytes];
  while (std::size_t length = writer.queue.pop(rest, sizeof rest)) g_sink.write(rest, length);
  return false;
}

void log_flush_for_exit(int64_t timeout_ms) {
  platform::Mutex& mutex = log_mutex();
  LogWriter& writer = log_writer();
  platform::MutexGuard guard(mutex);
  if (!writer.running) return;
  // What was logged until now is written; what other threads log from now
  // on may not be, as the process ends with this thread.
  writer.queue.push_drop_report(g_sink.clock());
  writer.exit_mark = writer.queue.pushed_bytes();
  writer.queued.notify_one();
  writer.drained.wait_for(mutex, std::chrono::milliseconds(timeout_ms),
                          [&] { return writer.written_bytes >= writer.exit_mark; });
}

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
