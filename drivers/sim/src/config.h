// The simulator's own configuration: global keys, faults and the sky of transponders.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver_api.h"

namespace ksim {

struct TsFile;

// The entry points, in the order of the driver interface's list.
#define KSIM_ENTRY(name, required, arguments) name,
enum class Entry : int { TESMIRA_DRIVER_ENTRY_POINTS(KSIM_ENTRY) };
#undef KSIM_ENTRY
inline constexpr int kEntryCount = TESMIRA_DRIVER_ENTRY_POINT_COUNT;
#define KSIM_ENTRY_NAME(name, required, arguments) #name,
inline constexpr std::array<std::string_view, kEntryCount> kEntryNames{
    TESMIRA_DRIVER_ENTRY_POINTS(KSIM_ENTRY_NAME)};
#undef KSIM_ENTRY_NAME

// Injected stream faults; the order is the precedence when several pick one packet.
enum class Fault : int { cc_break, transport_error, scrambled, adaptation, duplicate, null_packet };
inline constexpr int kFaultCount = 6;
inline constexpr std::array<std::string_view, kFaultCount> kFaultNames{
    "cc_break", "transport_error", "scrambled", "adaptation", "duplicate", "null"};

// When an entry point returns 0: always, or on the listed call numbers (1-based).
struct FailRule {
  bool always = false;
  std::vector<uint64_t> calls;
  bool fails(uint64_t call_number) const;
};

inline constexpr int kAny = -1;
// extra_pid of a transponder whose programme never changes.
inline constexpr int kNoExtraPid = -1;

struct Transponder {
  int32_t frequency_khz = 0;
  int32_t polarisation = -1;  // 0 H/L, 1 V/R
  int32_t symbol_rate = 0;
  int32_t fec = 0;         // 0 auto, 1..9
  int32_t modulation = 0;  // 0 auto, 1..4
  int band = kAny;         // 0 low, 1 high; resolved from the dish's LNB when not given
  int position = kAny;     // DiSEqC 1.0: 0 A, 1 B
  int option = kAny;       // DiSEqC 1.0: 0 A, 1 B
  int port = kAny;         // DiSEqC 1.1: 0..15
  int slot = kAny;         // DiSEqC 1.2: 0..255

  int32_t level = 80;
  int32_t quality = 90;
  double snr_db = 12.5;
  double ber = 0.0001;

  std::string file;         // empty: the built-in generator
  int64_t bitrate_bps = 0;  // 0: generator default, or a file paced by its PCRs;
                            // kUnpaced: as fast as the callbacks take the packets
  bool restamp = true;
  int counter_pid = 256;
  int pmt_pid = 4096;
  int program = 1;
  int psi_interval = 100;
  // The generator's programmes: the i-th (from 0) is number program + i, its
  // map on pmt_pid + i, its counter stream on counter_pid + i.
  int programs = 1;
  bool sdt = false;  // the simulator's service description table on PID 0x11
  bool eit = false;  // the simulator's event information table on PID 0x12
  // While extra_pid_file exists, the programme's map lists a copy of its
  // first audio stream on extra_pid (kNoExtraPid: never).
  int extra_pid = kNoExtraPid;
  std::string extra_pid_file;

  std::shared_ptr<const TsFile> ts;  // the loaded file, shared by the delivery threads
  // A file's SDT packet (sdt), made when the file is loaded; empty otherwise.
  std::vector<uint8_t> file_sdt;
};

inline constexpr int64_t kGeneratorBitrate = 4000000;
inline constexpr int kMaxPrograms = 3;   // of the generator
inline constexpr int64_t kUnpaced = -1;  // bitrate_bps of a stream that is not paced
inline constexpr int64_t kStallForever = -1;

struct Config {
  std::string trace;
  std::string stats;      // delivery statistics file, appended to; "" none
  std::string hold_file;  // while this file exists nothing is delivered; "" never
  // Unpaced streams: transport deliveries stop once the bytes handed over
  // since the library was loaded reach the count this file holds; "" no limit.
  std::string credit_file;
  int block_packets = 7;
  int flush_ms = 500;
  int delivery_threads = 1;
  bool fragment = false;
  int fragment_bytes = 100;
  int cut_bytes = 0;  // deliveries of this many bytes, wherever packets begin; 0: whole packets
  int32_t lnb_low_khz = 9750000;
  int32_t lnb_high_khz = 10600000;
  int32_t lnb_switch_khz = 11700000;
  int max_filters = 32;
  uint64_t seed = 1;
  std::array<FailRule, kEntryCount> fail{};
  // A slow or hung driver: each call waits delay_ms before its work; the
  // calls that `hang` picks never return.
  std::array<int64_t, kEntryCount> delay_ms{};
  std::array<FailRule, kEntryCount> hang{};
  std::string hang_when;  // the hang rules apply only while this file exists; "" always
  // A driver whose threads outlive StopDVB: for this long after it returns,
  // the transport filters of the run go on being delivered to.
  int64_t late_delivery_ms = 0;
  int64_t late_delivery_every_ms = 2;  // between two rounds of late deliveries
  int64_t stall_after_bytes = 0;
  int64_t stall_ms = 0;       // 0 none, kStallForever until StopDVB
  bool stall_repeat = false;  // a stall comes again after every further stall_after_bytes
  std::array<double, kFaultCount> inject_rate{};
  std::array<int64_t, kFaultCount> inject_every{};
  int inject_pid = -1;
  std::vector<Transponder> sky;
};

// The transponder of the default sky.
Transponder default_transponder();

// Parses `text`; `name` is used in error messages, `base_dir` resolves relative file
// names. Returns an empty string on success, else "<name>:<line>: <what>".
std::string parse_config(std::string_view text, const std::string& name,
                         const std::string& base_dir, Config& out);

// Reads the file named by KELVANE_SIM_CONFIG (defaults without it) and loads the
// transponders' files. Returns an empty string on success, else the error.
std::string load_config(Config& out);

}  // namespace ksim
