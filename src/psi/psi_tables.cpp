#include "psi/psi_tables.h"

namespace tesmira {

namespace {

// The fields after section_length up to the PAT's loop, and the CRC.
constexpr int32_t kPatFixedLength = 5 + kSectionCrcBytes;
// The same for the PMT, with PCR_PID and program_info_length.
constexpr int32_t kPmtFixedLength = 9 + kSectionCrcBytes;
constexpr std::size_t kPatEntryBytes = 4;
constexpr std::size_t kStreamEntryBytes = 5;

}  // namespace

const char* stream_type_name(int32_t stream_type) {
  switch (stream_type) {
    case 0x01:
      return "MPEG-1 video";
    case 0x02:
      return "MPEG-2 video";
    case 0x03:
      return "MPEG-1 audio";
    case 0x04:
      return "MPEG-2 audio";
    case 0x05:
      return "private sections";
    case 0x06:
      return "private data";
    case 0x0F:
      return "AAC audio";
    case 0x10:
      return "MPEG-4 video";
    case 0x11:
      return "LATM AAC audio";
    case 0x1B:
      return "H.264 video";
    case 0x24:
      return "H.265 video";
    case 0x81:
      return "AC-3 audio";
    case 0x87:
      return "E-AC-3 audio";
    default:
      return nullptr;
  }
}

SectionFault parse_pat(std::span<const uint8_t> section, PatSection& pat) {
  pat.program_count = 0;
  const SectionFault fault = read_section_header(section, kPatTableId, kPatFixedLength, pat.header);
  if (fault != SectionFault::none) return fault;
  SectionReader loop(section_body(section));
  if (loop.remaining() % kPatEntryBytes != 0) return SectionFault::loop_overrun;
  while (loop.remaining() > 0) {
    SectionReader entry(loop.bytes(kPatEntryBytes));
    PatProgram& p = pat.programs[static_cast<std::size_t>(pat.program_count++)];
    p.program_number = entry.u16();
    p.pid = static_cast<uint16_t>(entry.pid());
  }
  return SectionFault::none;
}

SectionFault parse_pmt(std::span<const uint8_t> section, PmtSection& pmt) {
  pmt.stream_count = 0;
  const SectionFault fault = read_section_header(section, kPmtTableId, kPmtFixedLength, pmt.header);
  if (fault != SectionFault::none) return fault;
  // A programme's map is one section.
  if (pmt.header.section_number != 0 || pmt.header.last_section_number != 0) {
    return SectionFault::bad_section_number;
  }
  SectionReader body(section_body(section));
  pmt.pcr_pid = static_cast<uint16_t>(body.pid());
  const auto program_info = static_cast<std::size_t>(body.length12());
  if (program_info > body.remaining()) return SectionFault::loop_overrun;
  body.skip(program_info);
  while (body.remaining() > 0) {
    if (body.remaining() < kStreamEntryBytes) return SectionFault::loop_overrun;
    const uint8_t stream_type = body.u8();
    const int32_t pid = body.pid();
    const auto info = static_cast<std::size_t>(body.length12());
    if (info > body.remaining()) return SectionFault::loop_overrun;
    body.skip(info);
    PmtStream& s = pmt.streams[static_cast<std::size_t>(pmt.stream_count++)];
    s.stream_type = stream_type;
    s.pid = static_cast<uint16_t>(pid);
  }
  return SectionFault::none;
}

}  // namespace tesmira
