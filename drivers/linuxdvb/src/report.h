// The driver's messages: one line each, "kelvane_linuxdvb: <what>", on standard error
// unless a sink has been put in place. When standard error is the journal's stream
// (JOURNAL_STREAM names its device and inode), each line starts with its priority:
// "<3>" for a failure, "<4>" for a warning, as the program's own lines do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kldvb {

// Writes the line "kelvane_linuxdvb: <what>\n" of a failure. Any thread; lines never mix.
void report(const std::string& what);
// The same for what goes on working (data lost to an overflow, a default used). Any thread.
void report_warning(const std::string& what);

// Receives each whole line, newline included, in place of standard error. Called under
// the messages' lock: it must not report.
using ReportSink = std::function<void(const std::string& line)>;
// Puts `sink` in place (an empty one: standard error again) and returns the one it
// replaces. Any thread.
ReportSink set_report_sink(ReportSink sink);

// The system's text for an errno value.
std::string error_text(int error);

// Bytes as upper-case hexadecimal pairs with a blank between: "E0 10 5A 04 F7".
std::string hex_bytes(const uint8_t* bytes, size_t count);

}  // namespace kldvb
