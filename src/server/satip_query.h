// The query of a SAT>IP request (`?src=1&freq=11778&pol=v&...&pids=0,17`):
// what it asks of the tuner and which PIDs it wants. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesmira {

// Highest PID a query may name.
inline constexpr uint16_t kSatipMaxPid = 8191;
// Highest frequency a query may ask for, in kHz (99999 MHz).
inline constexpr int64_t kSatipMaxFrequency_kHz = 99'999'000;
// Symbol rates a query may ask for, in kSym/s.
inline constexpr uint32_t kSatipMinSymbolRate_kSym = 100;
inline constexpr uint32_t kSatipMaxSymbolRate_kSym = 100'000;

enum class SatipPolarisation { unset, horizontal, vertical, left, right };
enum class SatipSystem { unset, dvbs, dvbs2 };
enum class SatipModulation { unset, qpsk, psk8 };
enum class SatipPilots { unset, on, off };

// The tuning a query asks for; 0 or unset where a parameter was not given.
struct SatipTuning {
  uint32_t src = 0;           // the signal source, 1 to 255
  uint32_t fe = 0;            // the frontend, 1 to 65535
  int64_t frequency_kHz = 0;  // freq, given in MHz
  SatipPolarisation polarisation = SatipPolarisation::unset;
  uint32_t rolloff_hundredths = 0;  // ro: 35, 25 or 20
  SatipSystem system = SatipSystem::unset;
  SatipModulation modulation = SatipModulation::unset;
  SatipPilots pilots = SatipPilots::unset;
  uint32_t symbol_rate_kSym = 0;  // sr
  uint32_t fec = 0;               // the code rate as written: 12, 23, 34, 35, 45, 56, 78, 89, 910

  bool operator==(const SatipTuning&) const = default;
};

// A set of PIDs: every PID of the transponder, or a list (empty for none),
// sorted and without repeats.
struct SatipPids {
  bool all = false;
  std::vector<uint16_t> list;

  bool operator==(const SatipPids&) const = default;
};

struct SatipQuery {
  SatipTuning tuning;
  bool has_tuning = false;  // any parameter of the tuning was given
  bool has_pids = false;
  SatipPids pids;
  std::vector<uint16_t> addpids;  // sorted, without repeats
  std::vector<uint16_t> delpids;
};

// Reads a query (the text after the '?', without it). False when a value is
// malformed or out of range, when a parameter is given twice, or when
// `pids` comes with `addpids` or `delpids`; `bad_parameter` then names the
// parameter (what a 400 answer reports). Parameters it does not know are
// passed over.
bool read_satip_query(std::string_view query, SatipQuery& out, std::string& bad_parameter);

// Whether a tuning names a transponder: false with the first missing
// parameter (`freq`, `pol`, `sr`) named; `src` defaults to 1 and `msys` to
// dvbs.
bool satip_tuning_complete(const SatipTuning& tuning, std::string& missing);

// `src` and `msys` with their defaults filled in.
SatipTuning satip_with_defaults(SatipTuning tuning);

// The PIDs after a query's changes: `pids` replaces them, then `addpids`
// adds and `delpids` removes (a set of all stays all).
SatipPids satip_apply_pids(const SatipPids& current, const SatipQuery& query);

// The text forms of the report and the description.
std::string_view satip_polarisation_text(SatipPolarisation p);  // "h", "v", "l", "r" or ""
std::string_view satip_system_text(SatipSystem s);              // "dvbs", "dvbs2" or ""
std::string_view satip_modulation_text(SatipModulation m);      // "qpsk", "8psk" or ""
std::string_view satip_pilots_text(SatipPilots p);              // "on", "off" or ""
// MHz with the fraction only when there is one: 11778, 12187.5, 10714.25.
std::string satip_frequency_text(int64_t frequency_kHz);
// "0.35", "0.25", "0.20", or "" when unset.
std::string satip_rolloff_text(uint32_t hundredths);
// "all", "none" or the list: "0,16,50".
std::string satip_pids_text(const SatipPids& pids);

}  // namespace tesmira
