// The network outputs' settings: output1 to output16, each one line
// "ADDRESS:PORT [service=N | pids=LIST] [ttl=N] [iface=ADDRESS] [udp] [tos=N]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "tuner/pid_filters.h"

namespace tesmira {

// How many outputs there can be: output1 to output16.
inline constexpr int32_t kMaxOutputs = 16;

// Hops a multicast datagram may take when the line names no ttl: enough to
// cross the one router between a headend's card and its viewers' networks,
// too few to leak far past the site when a router forwards more than meant.
inline constexpr int32_t kDefaultOutputTtl = 2;

// The highest PID an output can name (8191, the null packets' PID).
inline constexpr int32_t kMaxOutputPid = 8191;

struct OutputSettings {
  int32_t number = 0;         // N of outputN
  uint32_t address = 0;       // IPv4, host byte order
  uint16_t port = 0;          // 1 to 65535
  bool multicast = false;     // address in 224.0.0.0/4
  std::vector<int32_t> pids;  // empty: the stream as pids makes it
  int32_t service = 0;        // 1 to 65535: programme N alone; 0: none (then pids or all)
  int32_t ttl = kDefaultOutputTtl;
  bool ttl_given = false;         // for a unicast address: sets the unicast TTL
  std::optional<uint32_t> iface;  // local address to send from, host byte order
  bool rtp = true;                // false: raw UDP, the same datagrams without the header
  std::optional<int32_t> tos;     // the TOS byte (DSCP << 2), 0 to 255
};

// What parse_output_line makes of a line: the output, or the line that says
// what is wrong with it (which output, which field, what is allowed).
struct OutputLine {
  std::optional<OutputSettings> output;
  std::string error;
};

// Reads the value of output`number`. Pure.
OutputLine parse_output_line(int32_t number, std::string_view text);

// The start-up line of an output: "Output 1: RTP to 239.1.1.1:5000, ttl 2,
// from 10.0.0.1, pids 0 256 4096". Pure.
std::string output_summary(const OutputSettings& output);

// The address and port as "239.1.1.1:5000". Pure.
std::string output_destination(const OutputSettings& output);

// An IPv4 address, host byte order, in dotted form. Pure.
std::string dotted_ipv4(uint32_t address);

// The key of output `number`: "output1". Pure.
std::string output_key(int32_t number);

// The warning for an output of PIDs that `pids` (as `table` holds it) does
// not receive, which the output can then never send; "" when it receives
// them all, when 8192 lets every packet in, or when `service_set` (the
// service adds PIDs of its own). Pure.
std::string unreceived_pids_warning(const OutputSettings& output, const PidTable& table,
                                    bool service_set);

// The warning for an output of a service when `pids` (as `table` holds it)
// may not receive PID 0 and the programme's PIDs, which the output needs;
// "" when 8192 lets every packet in, when `pids` holds 0, or for an output
// without a service. Pure.
std::string service_pids_warning(const OutputSettings& output, const PidTable& table);

// Whether `key` is one of output1 to output16. Pure.
bool is_output_key(std::string_view key);

// Looks up output1 to output16, each only when the file sets it (each echoed
// then), and reads every line. False, after a line that says what is wrong,
// when one cannot be used: start-up then fails. Any thread; no lock.
bool read_output_settings(const SettingsStore& store, std::vector<OutputSettings>& outputs);

}  // namespace tesmira
