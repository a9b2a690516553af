// Parsing the two tables that say where a programme is: the programme
// association table (PID 0: programme number to PMT PID) and a programme's
// map (its PCR PID and its elementary streams). Every length is checked
// against the section's bytes before it is used (psi/section.h's reader),
// and the CRC before any field is believed.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "psi/pid.h"
#include "psi/section.h"

namespace tesmira {

inline constexpr int32_t kPatPid = 0;
inline constexpr uint8_t kPatTableId = 0x00;
inline constexpr uint8_t kPmtTableId = 0x02;
// The programme number whose PAT entry names the network information PID
// instead of a PMT.
inline constexpr int32_t kNetworkProgram = 0;

// Entries a PAT section and streams a PMT section can hold at most: the
// longest section less its fixed fields, over the size of one entry
// (4 bytes; at least 5 for a stream).
inline constexpr int32_t kMaxPatPrograms = (kPsiMaxSectionLength - 9) / 4;
inline constexpr int32_t kMaxPmtStreams = (kPsiMaxSectionLength - 13) / 5;

struct PatProgram {
  uint16_t program_number = 0;
  uint16_t pid = 0;  // the PMT's PID, or for kNetworkProgram the network PID
};

struct PatSection {
  TableHeader header;
  int32_t program_count = 0;
  std::array<PatProgram, kMaxPatPrograms> programs{};  // the first program_count, in order
};

struct PmtStream {
  uint8_t stream_type = 0;
  uint16_t pid = 0;
};

struct PmtSection {
  TableHeader header;
  uint16_t pcr_pid = 0;  // kNullPid: the programme has no PCR
  int32_t stream_count = 0;
  std::array<PmtStream, kMaxPmtStreams> streams{};  // the first stream_count, in order
};

// Pure; any thread. Parse one whole section (as the assembler hands it
// out). On a fault the output holds nothing to rely on.
SectionFault parse_pat(std::span<const uint8_t> section, PatSection& pat);
SectionFault parse_pmt(std::span<const uint8_t> section, PmtSection& pmt);

// A short name for a PMT's stream_type ("H.264 video"), or nullptr for a
// type without one.
const char* stream_type_name(int32_t stream_type);

}  // namespace tesmira
