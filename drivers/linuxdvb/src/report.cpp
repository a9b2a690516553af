#include "linuxdvb/src/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace kldvb {

namespace {

struct Messages {
  std::mutex mutex;
  ReportSink sink;
};

Messages& messages() {
  static Messages m;
  return m;
}

// The whole of `text` as a decimal number.
bool whole_number(std::string_view text, unsigned long long& out) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, out);
  return !text.empty() && error == std::errc() && at == end;
}

// Whether `value`, "<device>:<inode>" in decimal, names that device and inode.
bool journal_stream_names(const char* value, unsigned long long device, unsigned long long inode) {
  const std::string_view text(value);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long named_device = 0;
  unsigned long long named_inode = 0;
  return whole_number(text.substr(0, colon), named_device) &&
         whole_number(text.substr(colon + 1), named_inode) && named_device == device &&
         named_inode == inode;
}

// Whether standard error is the journal's stream; looked at for each line, which costs
// little beside the line, so that no state is shared between threads.
bool stderr_is_journal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  struct stat err {};
  if (fstat(STDERR_FILENO, &err) != 0) return false;
  return journal_stream_names(value, static_cast<unsigned long long>(err.st_dev),
                              static_cast<unsigned long long>(err.st_ino));
}

// `priority` is the journal's "<N>" prefix of the line.
void write_line(const char* priority, const std::string& what) {
  const std::string line = (stderr_is_journal() ? std::string(priority) : std::string()) +
                           "kelvane_linuxdvb: " + what + "\n";
  Messages& m = messages();
  std::lock_guard lock(m.mutex);
  if (m.sink) {
    m.sink(line);
    return;
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void report(const std::string& what) { write_line("<3>", what); }

void report_warning(const std::string& what) { write_line("<4>", what); }

ReportSink set_report_sink(ReportSink sink) {
  Messages& m = messages();
  std::lock_guard lock(m.mutex);
  return std::exchange(m.sink, std::move(sink));
}

std::string error_text(int error) { return std::strerror(error); }

std::string hex_bytes(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace kldvb
