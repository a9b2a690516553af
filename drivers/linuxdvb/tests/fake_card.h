// A fake card behind the driver's device seam: a frontend that answers from a script,
// a demux and a dvr that play transport-stream bytes. It records every open, close,
// ioctl (with its arguments) and pause as a line of text.
#pragma once

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linuxdvb/src/device.h"

namespace kldvb::fake {

// Names the script file of the test build of the library.
inline constexpr const char* kScriptVariable = "KELVANE_LINUXDVB_FAKE";

struct Script {
  bool present = true;  // false: no /dev/dvb at all
  int adapter = 0;      // the only adapter there is
  std::string name = "Fake DVB-S/S2 frontend";
  std::vector<fe_delivery_system> systems{SYS_DVBS, SYS_DVBS2};
  std::vector<fe_delivery_system> locks{SYS_DVBS, SYS_DVBS2};  // systems a tuning locks with
  int lock_after_reads = 0;  // status reads after a tuning that still show no lock
  bool legacy = false;       // no FE_GET_PROPERTY: the frontend type and legacy readings only
  // Statistics: scale FE_SCALE_NOT_AVAILABLE leaves a figure out.
  fecap_scale_params strength_scale = FE_SCALE_DECIBEL;
  int64_t strength = -45000;
  fecap_scale_params cnr_scale = FE_SCALE_DECIBEL;
  int64_t cnr = 9000;
  uint64_t bit_errors_step = 10;  // added to the counters at each reading
  uint64_t bits_step = 1000000;
  uint16_t legacy_strength = 32768;
  uint16_t legacy_snr = 16384;
  uint32_t legacy_ber = 7;
  std::vector<uint8_t> ts;            // played through the dvr
  bool loop = false;                  // played again from the start at its end
  bool hold = false;                  // nothing is played until release()
  int64_t rate = 0;                   // bytes per second; 0 as fast as it is read
  bool kernel_filtering = true;       // only packets of started PES filters reach the dvr
  std::vector<int64_t> overflow_at;   // dvr offsets at which one read fails with EOVERFLOW
  std::string record;                 // file each call line is appended to
  std::vector<unsigned long> refuse;  // ioctls that fail with EOPNOTSUPP
  int dvr_error = 0;  // errno of every dvr read, which poll reports ready at once; 0 none
};

// Reads a script file's text ("key = value" lines), `name` naming it in messages; "" on
// success, else "<name>:<line>: <key>: <what>". The keys: present, adapter, systems
// (DVBS DVBS2 DVBT ...), locks, lock_after_reads, ts_file, loop, rate, overflow_at, record.
std::string parse_script(std::string_view text, const std::string& name, Script& out);

// Starts the card afresh with `script`: no device open, no call recorded.
void reset(const Script& script);
// The calls recorded since the reset, one per line, e.g.
// "frontend FE_SET_VOLTAGE 18", "demux1 DMX_SET_PES_FILTER pid=256 ...", "sleep 15".
std::vector<std::string> calls();
// The recorded line of an FE_SET_PROPERTY with these properties (command, value).
std::string set_property_line(const std::vector<std::pair<uint32_t, uint32_t>>& props);
// Lines of `calls()` that start with `prefix`.
std::vector<std::string> calls_starting(std::string_view prefix);
// A section that the next read of a started section filter on `pid` returns.
void queue_section(int pid, std::vector<uint8_t> section);
// Lets a held stream play.
void release();
// Devices open now.
int open_devices();
// Bytes of the stream the dvr has handed out.
int64_t dvr_bytes();

const DeviceCalls& table();

}  // namespace kldvb::fake
