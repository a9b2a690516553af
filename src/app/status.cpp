#include "app/status.h"

#include <cstdio>

#include "intake/counters.h"
#include "intake/in_buffer.h"
#include "log/log.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

constexpr uint64_t kKiB = uint64_t{1} << 10;
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

void format_any_size(uint64_t bytes, char (&text)[kSizeTextBytes]) {
  if (bytes == 0) {
    text[0] = '\0';
  } else if (bytes >= kGiB) {
    std::snprintf(text, sizeof text, "%.2fG",
                  static_cast<double>(bytes) / static_cast<double>(kGiB));
  } else if (bytes >= kMiB) {
    std::snprintf(text, sizeof text, "%.2fM",
                  static_cast<double>(bytes) / static_cast<double>(kMiB));
  } else if (bytes >= kKiB) {
    std::snprintf(text, sizeof text, "%.2fK",
                  static_cast<double>(bytes) / static_cast<double>(kKiB));
  } else {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(bytes));
  }
}

}  // namespace

void format_size(uint32_t bytes, char (&text)[kSizeTextBytes]) { format_any_size(bytes, text); }

void format_size64(uint64_t bytes, char (&text)[kSizeTextBytes]) { format_any_size(bytes, text); }

void print_status() {
  const StreamCounters& counters = stream_counters();
  InBuffer& input = in_buffer();
  char in_text[kSizeTextBytes];
  char sent_text[kSizeTextBytes];
  char fill_text[kSizeTextBytes];
  format_size(counters.bytes_in.load(), in_text);
  format_size64(counters.bytes_sent.load(), sent_text);
  // fill is never negative; a negative value would show as a huge size.
  format_size(static_cast<uint32_t>(input.fill.load()), fill_text);
  const char* connected = input.client_connected.load() != 0 ? "on" : "off";
  log_print("in: %s, d: %i, c: %s, s: %s, b: %s", in_text, counters.discontinuities.load(),
            connected, sent_text, fill_text);
  show_signal();
}

}  // namespace tesmira
