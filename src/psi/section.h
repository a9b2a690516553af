// The frame of a table section and the two ends that touch its bytes: a
// reader that never reads past them and a writer that never writes past its
// buffer, both on the one section CRC (psi/crc32.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tesmira {

// table_id and the 16 bits holding section_length, in front of every section.
inline constexpr int32_t kSectionHeaderBytes = 3;
// The header of a long-form section: the above, then the table id extension,
// version and current_next_indicator, section_number, last_section_number.
inline constexpr int32_t kLongHeaderBytes = 8;
// The CRC_32 at the end of a long-form section.
inline constexpr int32_t kSectionCrcBytes = 4;
// Longest section_length of a PAT, a PMT, a CAT or an SDT.
inline constexpr int32_t kPsiMaxSectionLength = 1021;
// Longest section_length of any other table (private sections).
inline constexpr int32_t kPrivateMaxSectionLength = 4093;
// The bytes of the longest section of any table.
inline constexpr int32_t kMaxSectionBytes = kSectionHeaderBytes + kPrivateMaxSectionLength;
// read_section_header's table id that takes any table.
inline constexpr int32_t kAnyTable = -1;

// Why a section was not taken.
enum class SectionFault : uint8_t {
  none,
  short_section,       // shorter than its header or the table's fixed fields
  wrong_table,         // another table_id than the one expected
  length_mismatch,     // section_length does not match the bytes given
  no_syntax,           // section_syntax_indicator clear: not a long-form section
  too_long,            // section_length above the table's longest (kPsiMaxSectionLength)
  bad_crc,             // the CRC_32 does not match the bytes
  bad_section_number,  // section_number past last_section_number (or, in a PMT, not 0)
  loop_overrun,        // a loop or a descriptor length runs past the section
};

// A short text for the log: "CRC mismatch".
const char* section_fault_text(SectionFault fault);

// The fields common to every long-form section.
struct TableHeader {
  uint8_t table_id = 0;
  uint16_t extension = 0;  // transport_stream_id in a PAT or an SDT, program_number in a PMT
  uint8_t version = 0;     // 0..31
  bool current = false;    // current_next_indicator: false for a table yet to apply
  uint8_t section_number = 0;
  uint8_t last_section_number = 0;
  uint32_t crc = 0;
};

// Pure; any thread. Checks the frame of one whole long-form section (as the
// assembler hands it out) and reads its header: the table id (kAnyTable: any),
// section_length against the bytes, the syntax indicator, at most
// `max_length` (kPsiMaxSectionLength, or kPrivateMaxSectionLength for the
// tables allowed that long), at least `fixed_length` (the table's fields
// after section_length, CRC included), the CRC, then the section numbers.
SectionFault read_section_header(std::span<const uint8_t> section, int32_t table_id,
                                 int32_t fixed_length, TableHeader& header,
                                 int32_t max_length = kPsiMaxSectionLength);

// The bytes of a long-form section between its header and its CRC; empty
// when it has no room for both.
std::span<const uint8_t> section_body(std::span<const uint8_t> section);

// Sets section_length from the size of `section` (its header and CRC
// included, at least kSectionHeaderBytes + kSectionCrcBytes bytes) and
// writes the CRC of the rest into its last four bytes. Any thread.
void seal_section(std::span<uint8_t> section);

// Reads fields one after the other, most significant byte first. A read past
// the end gives 0 (an empty span for bytes), leaves the reader at the end and
// marks it failed, so a parser checks once after a group of reads.
// Inline, as the parsers read every field through it. No allocation; one
// thread at a time.
class SectionReader {
 public:
  explicit SectionReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t u8() {
    if (!take(1)) return 0;
    return bytes_[at_++];
  }
  uint16_t u16() {
    if (!take(2)) return 0;
    const auto value = static_cast<uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
    at_ += 2;
    return value;
  }
  // A 13-bit PID in the next two bytes (three reserved bits above it).
  int32_t pid() { return u16() & 0x1FFF; }
  // A 12-bit length in the next two bytes (four reserved bits above it).
  int32_t length12() { return u16() & 0x0FFF; }
  // The next `count` bytes.
  std::span<const uint8_t> bytes(std::size_t count) {
    if (!take(count)) return {};
    const std::span<const uint8_t> out = bytes_.subspan(at_, count);
    at_ += count;
    return out;
  }
  void skip(std::size_t count) { static_cast<void>(bytes(count)); }

  std::size_t remaining() const { return bytes_.size() - at_; }
  bool failed() const { return failed_; }

 private:
  bool take(std::size_t count) {
    if (count <= remaining()) return true;
    at_ = bytes_.size();
    failed_ = true;
    return false;
  }

  std::span<const uint8_t> bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Writes one long-form section into a buffer of the caller's: the header,
// the fields, then finish() sets section_length and appends the CRC. A
// write past the buffer is not made and marks the writer overflowed.
// No allocation; one thread at a time.
class SectionWriter {
 public:
  explicit SectionWriter(std::span<uint8_t> out) : out_(out) {}

  // The long-form header of `header` (its crc aside), section_length left for
  // finish(). The syntax indicator is set, the bit after it clear, the
  // reserved bits set.
  void long_header(const TableHeader& header);
  void u8(uint32_t value);
  void u16(uint32_t value);
  // A 13-bit PID with its three reserved bits set.
  void pid(int32_t pid);
  // A 12-bit length with its four reserved bits set.
  void length12(int32_t length);
  void bytes(std::span<const uint8_t> bytes);

  // Sets section_length and appends the CRC: the whole section, or an empty
  // span when it overflowed or is longer than kPrivateMaxSectionLength.
  std::span<const uint8_t> finish();
  bool overflowed() const { return overflowed_; }

 private:
  bool room(std::size_t count);

  std::span<uint8_t> out_;
  std::size_t at_ = 0;
  bool overflowed_ = false;
};

}  // namespace tesmira
