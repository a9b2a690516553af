#include "app/status.h"

#include <cstdio>
#include <optional>

#include "app/metrics_text.h"
#include "app/status_files.h"
#include "app/status_json.h"
#include "app/status_snapshot.h"
#include "log/log.h"
#include "server/viewers.h"
#include "tuner/tuner.h"

namespace tesmira {

namespace {

struct Unit {
  uint64_t bytes;
  char suffix;
};

// Largest first: a size is shown in the largest unit it reaches.
constexpr Unit kUnits[] = {
    {uint64_t{1} << 30, 'G'}, {uint64_t{1} << 20, 'M'}, {uint64_t{1} << 10, 'K'}};

void format_any_size(uint64_t bytes, char (&text)[kSizeTextBytes]) {
  if (bytes == 0) {
    text[0] = '\0';
    return;
  }
  for (const Unit& unit : kUnits) {
    if (bytes >= unit.bytes) {
      std::snprintf(text, sizeof text, "%.2f%c",
                    static_cast<double>(bytes) / static_cast<double>(unit.bytes), unit.suffix);
      return;
    }
  }
  std::snprintf(text, sizeof text, "%d", static_cast<int>(bytes));
}

}  // namespace

void format_size(uint32_t bytes, char (&text)[kSizeTextBytes]) { format_any_size(bytes, text); }

void format_size64(uint64_t bytes, char (&text)[kSizeTextBytes]) { format_any_size(bytes, text); }

void print_status() {
  // The line and the files show the same reading of the counters.
  StatusSnapshot snapshot;
  read_line_figures(snapshot);
  char in_text[kSizeTextBytes];
  char sent_text[kSizeTextBytes];
  char fill_text[kSizeTextBytes];
  // in and d are 32-bit figures on this line, wrapping as they always have.
  format_size(static_cast<uint32_t>(snapshot.payload_bytes), in_text);
  format_size64(snapshot.sent_bytes, sent_text);
  // fill is never negative; a negative value would show as a huge size.
  format_size(static_cast<uint32_t>(snapshot.buffer_fill_bytes), fill_text);
  log_print("in: %s, d: %i, c: %s, s: %s, b: %s", in_text,
            static_cast<int32_t>(snapshot.continuity_errors),
            snapshot.client_connected ? "on" : "off", sent_text, fill_text);
  const std::optional<SignalReading> signal = show_signal();
  const bool files = status_files_on();
  if (!files && !viewers_on()) return;
  read_file_figures(snapshot);
  snapshot.signal = signal;
  if (files) write_status_files(snapshot);
  // The viewers' port serves the same figures as the files, live.
  if (viewers_on()) publish_viewer_documents(status_json(snapshot), metrics_text(snapshot));
}

}  // namespace tesmira
