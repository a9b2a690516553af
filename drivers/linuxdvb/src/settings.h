// The driver's own settings: which card to open and how to drive it.
#pragma once

#include <string>
#include <string_view>

namespace kldvb {

// The environment variable that names the settings file.
inline constexpr const char* kSettingsVariable = "KELVANE_LINUXDVB_CONFIG";

struct Settings {
  int adapter = 0;   // /dev/dvb/adapterN
  int frontend = 0;  // frontendM of that adapter
  int demux = 0;     // demuxM, and the dvrM that belongs to it
  // DiSEqC pauses, ms: after the LNB voltage is set, after each command, after the burst.
  int pause_after_voltage_ms = 15;
  int pause_after_command_ms = 15;
  int pause_after_burst_ms = 15;
  // How long a tuning waits for the frontend to lock, per delivery system tried, ms.
  int lock_timeout_ms = 2000;
  // Kernel buffer of the transport stream, bytes: a little over a second of 10 MB/s.
  int buffer_size = 10 * 1024 * 1024;
};

// Parses settings text; `name` is used in messages. Returns "" on success, else
// "<name>:<line>: <what>"; `out` then holds the values read before the fault.
std::string parse_settings(std::string_view text, const std::string& name, Settings& out);

// Reads the file named by KELVANE_LINUXDVB_CONFIG, or keeps the defaults without it.
// Returns "" on success, else what is wrong.
std::string load_settings(Settings& out);

}  // namespace kldvb
