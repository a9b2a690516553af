#include "psi/section.h"

#include <algorithm>
#include <string>

#include "psi/crc32.h"

namespace tesmira {

namespace {

constexpr uint8_t kSyntaxIndicator = 0x80;  // byte 1
// Byte 1 as the writer sets it: the syntax indicator, a clear bit, the
// reserved bits; the low four are section_length's.
constexpr uint8_t kLongFormFlags = 0xB0;
constexpr uint8_t kReservedVersionBits = 0xC0;  // byte 5, above the version
// The long header's fields after section_length, and the CRC: the least a
// long-form section holds.
constexpr int32_t kLeastLongLength = kLongHeaderBytes - kSectionHeaderBytes + kSectionCrcBytes;

int32_t length12_at(const uint8_t* p) { return (p[0] & 0x0F) << 8 | p[1]; }

}  // namespace

const char* section_fault_text(SectionFault fault) {
  switch (fault) {
    case SectionFault::none:
      return "no fault";
    case SectionFault::short_section:
      return "section too short";
    case SectionFault::wrong_table:
      return "wrong table id";
    case SectionFault::length_mismatch:
      return "section length does not match its bytes";
    case SectionFault::no_syntax:
      return "section syntax indicator clear";
    case SectionFault::too_long: {
      static const std::string text =
          "section longer than " + std::to_string(kPsiMaxSectionLength) + " bytes";
      return text.c_str();
    }
    case SectionFault::bad_crc:
      return "CRC mismatch";
    case SectionFault::bad_section_number:
      return "section number past the last";
    case SectionFault::loop_overrun:
      return "a loop runs past the section";
  }
  return "unknown fault";
}

SectionFault read_section_header(std::span<const uint8_t> s, int32_t table_id, int32_t fixed_length,
                                 TableHeader& h, int32_t max_length) {
  if (s.size() < static_cast<std::size_t>(kSectionHeaderBytes)) {
    return SectionFault::short_section;
  }
  if (table_id != kAnyTable && s[0] != table_id) return SectionFault::wrong_table;
  const int32_t length = length12_at(&s[1]);
  if (s.size() !=
      static_cast<std::size_t>(kSectionHeaderBytes) + static_cast<std::size_t>(length)) {
    return SectionFault::length_mismatch;
  }
  if ((s[1] & kSyntaxIndicator) == 0) return SectionFault::no_syntax;
  if (length > max_length) return SectionFault::too_long;
  if (length < std::max(fixed_length, kLeastLongLength)) return SectionFault::short_section;
  const std::size_t body = s.size() - kSectionCrcBytes;
  const uint32_t crc = static_cast<uint32_t>(s[body]) << 24 |
                       static_cast<uint32_t>(s[body + 1]) << 16 |
                       static_cast<uint32_t>(s[body + 2]) << 8 | s[body + 3];
  if (section_crc32(s.first(body)) != crc) return SectionFault::bad_crc;
  h.table_id = s[0];
  h.extension = static_cast<uint16_t>(s[3] << 8 | s[4]);
  h.version = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  h.current = (s[5] & 1) != 0;
  h.section_number = s[6];
  h.last_section_number = s[7];
  h.crc = crc;
  if (h.section_number > h.last_section_number) return SectionFault::bad_section_number;
  return SectionFault::none;
}

std::span<const uint8_t> section_body(std::span<const uint8_t> section) {
  constexpr std::size_t kFrame =
      static_cast<std::size_t>(kLongHeaderBytes) + static_cast<std::size_t>(kSectionCrcBytes);
  if (section.size() < kFrame) return {};
  return section.subspan(kLongHeaderBytes, section.size() - kFrame);
}

void seal_section(std::span<uint8_t> s) {
  const std::size_t length = s.size() - kSectionHeaderBytes;
  s[1] = static_cast<uint8_t>((s[1] & 0xF0) | (length >> 8 & 0x0F));
  s[2] = static_cast<uint8_t>(length & 0xFF);
  const std::size_t body = s.size() - kSectionCrcBytes;
  const uint32_t crc = section_crc32(s.first(body));
  for (std::size_t i = 0; i < 4; ++i) s[body + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

bool SectionWriter::room(std::size_t count) {
  if (overflowed_ || count > out_.size() - at_) {
    overflowed_ = true;
    return false;
  }
  return true;
}

void SectionWriter::long_header(const TableHeader& h) {
  u8(h.table_id);
  u8(kLongFormFlags);
  u8(0);  // section_length: finish()
  u16(h.extension);
  u8(kReservedVersionBits | (h.version & 0x1FU) << 1 | (h.current ? 1U : 0U));
  u8(h.section_number);
  u8(h.last_section_number);
}

void SectionWriter::u8(uint32_t value) {
  if (!room(1)) return;
  out_[at_++] = static_cast<uint8_t>(value);
}

void SectionWriter::u16(uint32_t value) {
  if (!room(2)) return;
  out_[at_++] = static_cast<uint8_t>(value >> 8);
  out_[at_++] = static_cast<uint8_t>(value);
}

void SectionWriter::pid(int32_t pid) { u16(0xE000U | (static_cast<uint32_t>(pid) & 0x1FFFU)); }

void SectionWriter::length12(int32_t length) {
  u16(0xF000U | (static_cast<uint32_t>(length) & 0x0FFFU));
}

void SectionWriter::bytes(std::span<const uint8_t> bytes) {
  if (!room(bytes.size())) return;
  std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
  at_ += bytes.size();
}

std::span<const uint8_t> SectionWriter::finish() {
  if (at_ < static_cast<std::size_t>(kSectionHeaderBytes) || !room(kSectionCrcBytes)) return {};
  at_ += kSectionCrcBytes;
  if (at_ > static_cast<std::size_t>(kMaxSectionBytes)) {
    overflowed_ = true;
    return {};
  }
  const std::span<uint8_t> section = out_.first(at_);
  seal_section(section);
  return section;
}

}  // namespace tesmira
