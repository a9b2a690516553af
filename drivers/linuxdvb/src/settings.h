// The driver's own settings: which card to open and how to drive it.
#pragma once

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linuxdvb/src/unicable.h"

namespace kldvb {

// The environment variable that names the settings file.
inline constexpr const char* kSettingsVariable = "KELVANE_LINUXDVB_CONFIG";

// DVB-S2 only: a DVB-S tuning carries none of these.
struct Dvbs2Settings {
  std::optional<uint8_t> stream_id;  // input stream (ISI); absent: no filter
  std::optional<uint32_t> pls_gold;  // scrambling as a gold code; absent: the default
  uint32_t rolloff = ROLLOFF_AUTO;   // fe_rolloff
  uint32_t pilot = PILOT_AUTO;       // fe_pilot
  // A multistream transponder, which only DVB-S2 carries.
  bool multistream() const { return stream_id.has_value() || pls_gold.has_value(); }
};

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
  // A single-cable LNB or router in place of tone and voltage.
  UnicableSettings unicable;
  Dvbs2Settings dvbs2;
  // The LNB supply 1 V higher, for long cables.
  bool high_lnb_voltage = false;
  // The LNB stays powered after StopDVB, for a receiver that shares the dish.
  bool keep_lnb_power = false;
};

// Parses settings text; `name` is used in messages. Returns "" on success, else
// "<name>:<line>: <key> = <value>: <what is allowed>" (or "<name>:<line>: <what>" for a
// line that is no setting); `out` is then not to be used.
std::string parse_settings(std::string_view text, const std::string& name, Settings& out);

// Every key, in the order of the example file.
std::vector<std::string_view> setting_keys();

// Reads the file named by KELVANE_LINUXDVB_CONFIG, or keeps the defaults without it.
// Returns "" on success, else what is wrong.
std::string load_settings(Settings& out);

}  // namespace kldvb
