/*
 * Checks parse_pat and parse_pmt on sections built in memory, first for the fields they read, then
 * for the fault they give on unsound input. Damaged sections are made from a sound one; where a
 * case is not about the length or the CRC, these are written anew after the damage so that they do
 * not hide the intended fault. The expected faults thereby also fix part of the order of the
 * checks, such as length before CRC. One parameterised test runs the cases through the parser that
 * a flag selects.
 */
#include "psi/psi_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "intake/psi_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::EsFields;
using test::long_section;
using test::pat_section;
using test::PatFields;
using test::pmt_section;
using test::PmtFields;
using test::seal;

TEST(PatParse, ReadsTheHeaderAndEveryProgramme) {
  // Version 17 needs the top bit of the five-bit field and 0x1FFE the top bit of the 13-bit PID,
  // so a mask that is too narrow shows up.
  const Bytes s = pat_section({.ts_id = 0x1234,
                               .version = 17,
                               .programs = {{0, 0x10}, {0x880, 0x101}, {0x881, 0x1FFE}},
                               .section_number = 1,
                               .last_section_number = 2});
  PatSection pat;
  ASSERT_EQ(parse_pat(s, pat), SectionFault::none);
  EXPECT_EQ(pat.header.table_id, kPatTableId);
  EXPECT_EQ(pat.header.extension, 0x1234);
  EXPECT_EQ(pat.header.version, 17);
  EXPECT_TRUE(pat.header.current);
  EXPECT_EQ(pat.header.section_number, 1);
  EXPECT_EQ(pat.header.last_section_number, 2);
  ASSERT_EQ(pat.program_count, 3);
  EXPECT_EQ(pat.programs[0].program_number, 0);
  EXPECT_EQ(pat.programs[0].pid, 0x10);
  EXPECT_EQ(pat.programs[1].program_number, 0x880);
  EXPECT_EQ(pat.programs[1].pid, 0x101);
  EXPECT_EQ(pat.programs[2].pid, 0x1FFE);

  // A table announced for later still parses without a fault; the parser only reports the flag.
  // Reusing pat shows that the earlier result is overwritten.
  const Bytes next = pat_section({.version = 18, .programs = {{1, 0x100}}, .current = false});
  ASSERT_EQ(parse_pat(next, pat), SectionFault::none);
  EXPECT_FALSE(pat.header.current);
  EXPECT_EQ(pat.header.version, 18);
}

TEST(PmtParse, ReadsThePcrAndTheStreamsPastTheirDescriptors) {
  // Descriptors sit between the fixed fields and the streams and between one stream and the next.
  // A parser that misread either length would take descriptor bytes for a stream type.
  const Bytes s = pmt_section(
      {.program = 0x880,
       .version = 5,
       .pcr_pid = 0x200,
       .program_info = {0x09, 0x04, 1, 2, 3, 4},
       .streams = {{.stream_type = 0x1B, .pid = 0x100},
                   {.stream_type = 0x03, .pid = 0x111, .info = {0x0A, 0x04, 'e', 'n', 'g', 0}},
                   {.stream_type = 0x06, .pid = 0x1FFE}}});
  PmtSection pmt;
  ASSERT_EQ(parse_pmt(s, pmt), SectionFault::none);
  EXPECT_EQ(pmt.header.extension, 0x880);
  EXPECT_EQ(pmt.header.version, 5);
  EXPECT_EQ(pmt.pcr_pid, 0x200);
  ASSERT_EQ(pmt.stream_count, 3);
  EXPECT_EQ(pmt.streams[0].stream_type, 0x1B);
  EXPECT_EQ(pmt.streams[0].pid, 0x100);
  EXPECT_EQ(pmt.streams[1].stream_type, 0x03);
  EXPECT_EQ(pmt.streams[1].pid, 0x111);
  EXPECT_EQ(pmt.streams[2].pid, 0x1FFE);
}

TEST(PsiParse, TheLargestTablesFit) {
  PatFields pat_fields;
  // Numbering starts at 1 since programme 0 denotes the network PID.
  for (int i = 0; i < kMaxPatPrograms; ++i) pat_fields.programs.push_back({i + 1, 0x100 + i});
  const Bytes pat_bytes = pat_section(pat_fields);
  // 8 header bytes, 4 per programme and 4 of CRC: 253 programmes fill a section of 1024 bytes. The
  // check ties kMaxPatPrograms to the section limit.
  ASSERT_EQ(pat_bytes.size(), 3U + kPsiMaxSectionLength);
  PatSection pat;
  ASSERT_EQ(parse_pat(pat_bytes, pat), SectionFault::none);
  EXPECT_EQ(pat.program_count, kMaxPatPrograms);
  EXPECT_EQ(pat.programs[kMaxPatPrograms - 1].pid, 0x100 + kMaxPatPrograms - 1);

  // Fixed fields and CRC take 16 bytes and each stream 5, so 201 streams give 16 + 3 + 1005 =
  // 1024. Three zeros are not a whole run of descriptors, so the parser must skip them by length
  // alone.
  PmtFields pmt_fields{.program_info = Bytes(3)};  // brings the section to the limit
  for (int i = 0; i < kMaxPmtStreams; ++i) pmt_fields.streams.push_back({.pid = 0x100 + i});
  const Bytes pmt_bytes = pmt_section(pmt_fields);
  ASSERT_EQ(pmt_bytes.size(), 3U + kPsiMaxSectionLength);
  PmtSection pmt;
  ASSERT_EQ(parse_pmt(pmt_bytes, pmt), SectionFault::none);
  EXPECT_EQ(pmt.stream_count, kMaxPmtStreams);
}

struct FaultCase {
  std::string name;
  bool pmt;  // which parser
  Bytes section;
  SectionFault fault;
};

// GoogleTest finds this overload by argument type and prints the name rather than a dump of the
// section bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A copy of `s` changed by `change` and sealed again (length and CRC).
Bytes changed(Bytes s, const std::function<void(Bytes&)>& change) {
  // The change must come first: a seal made before it would be stale, and the case could report
  // bad_crc instead of its own fault.
  change(s);
  seal(s);
  return s;
}

std::vector<FaultCase> fault_cases() {
  const Bytes pat = pat_section({.programs = {{0, 0x10}, {1, 0x100}}});
  // 24 bytes: header at 0 to 7, PCR PID at 8, programme info length at 10, the stream from 12 with
  // its info length at 15 and its info at 17 to 19, then the CRC. The offsets changed below rely
  // on this layout.
  const Bytes pmt = pmt_section(
      {.pcr_pid = 0x100, .streams = {{.stream_type = 0x02, .pid = 0x100, .info = {0x52, 1, 7}}}});
  std::vector<FaultCase> cases;
  cases.push_back({"Empty", false, {}, SectionFault::short_section});
  cases.push_back({"TwoBytes", false, {0x00, 0xB0}, SectionFault::short_section});
  cases.push_back({"PmtWhereAPatIsExpected", false, pmt, SectionFault::wrong_table});
  cases.push_back({"PatWhereAPmtIsExpected", true, pat, SectionFault::wrong_table});
  // The length field still says that 17 bytes follow, but 16 do. The CRC no longer fits either, so
  // the length must be checked first.
  cases.push_back(
      {"OneByteMissing", false, Bytes(pat.begin(), pat.end() - 1), SectionFault::length_mismatch});
  {
    Bytes s = pat;
    s.push_back(0xFF);
    cases.push_back({"OneByteTooMany", false, s, SectionFault::length_mismatch});
  }
  cases.push_back({"NoSyntaxIndicator", false, changed(pat, [](Bytes& s) { s[1] &= 0x7F; }),
                   SectionFault::no_syntax});
  // One byte over the limit; sealing makes the length field agree, so the size is reported and not
  // a mismatch.
  cases.push_back({"LongerThanAPsiSection", false,
                   changed(pat, [](Bytes& s) { s.resize(3 + kPsiMaxSectionLength + 1); }),
                   SectionFault::too_long});
  // 11 bytes cannot hold the 8 of the header and the 4 of the CRC.
  cases.push_back({"PatBelowItsFixedFields", false,
                   changed(Bytes(pat.begin(), pat.begin() + 11), [](Bytes&) {}),
                   SectionFault::short_section});
  // One byte short of the 16 that a PMT without info or streams takes.
  cases.push_back({"PmtBelowItsFixedFields", true,
                   changed(Bytes(pmt.begin(), pmt.begin() + 15), [](Bytes&) {}),
                   SectionFault::short_section});
  {
    Bytes s = pat;
    s[9] ^= 0x01;  // a programme's PID, after the CRC was written
    cases.push_back({"PatBadCrc", false, s, SectionFault::bad_crc});
  }
  {
    Bytes s = pmt;
    // Here the stored CRC is damaged and the contents are intact.
    s[s.size() - 1] ^= 0x80;
    cases.push_back({"PmtBadCrc", true, s, SectionFault::bad_crc});
  }
  cases.push_back(
      {"SectionPastTheLast", false,
       pat_section({.programs = {{1, 0x100}}, .section_number = 3, .last_section_number = 2}),
       SectionFault::bad_section_number});
  // A PMT is always a single section, so a last section number of 1 is refused although the body
  // is well formed.
  cases.push_back({"PmtOfSeveralSections", true,
                   long_section(0x02, 1, 0, true, 0, 1, {0xE1, 0x00, 0xF0, 0x00}),
                   SectionFault::bad_section_number});
  cases.push_back({"PatLoopNotWholeEntries", false,
                   changed(pat,
                           [](Bytes& s) {
                             // Goes in front of the CRC, leaving 3 bytes over where an entry takes
                             // 4.
                             s.insert(s.end() - 4, {1, 2, 3});
                           }),
                   SectionFault::loop_overrun});
  // Claims 40 bytes where 8 remain before the CRC.
  cases.push_back({"ProgramInfoPastTheEnd", true, changed(pmt, [](Bytes& s) { s[11] = 40; }),
                   SectionFault::loop_overrun});
  // Makes the length 0xF00, or 3840; a parser that read only the low byte would see 0 and accept
  // the section.
  cases.push_back({"ProgramInfoLengthHighBits", true, changed(pmt, [](Bytes& s) { s[10] |= 0x0F; }),
                   SectionFault::loop_overrun});
  // Claims 4 bytes where 3 remain before the CRC, so the bound must leave the CRC out.
  cases.push_back({"EsInfoPastTheEnd", true, changed(pmt, [](Bytes& s) { s[16] = 4; }),
                   SectionFault::loop_overrun});
  cases.push_back({"StreamEntryCutShort", true,
                   changed(pmt,
                           [](Bytes& s) {
                             // Four of an entry's five bytes; the low byte of its info length is
                             // missing.
                             s.insert(s.end() - 4, {0x03, 0xE1, 0x11, 0xF0});
                           }),
                   SectionFault::loop_overrun});
  return cases;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, RejectedWithTheirReason) {
  const FaultCase& c = GetParam();
  // Exactly the section's bytes, so a read past them is caught by the sanitizer.
  const std::vector<uint8_t> bytes(c.section);
  SectionFault fault = SectionFault::none;
  if (c.pmt) {
    PmtSection pmt;
    fault = parse_pmt(bytes, pmt);
  } else {
    PatSection pat;
    fault = parse_pat(bytes, pat);
  }
  // The text names the reason found, since the enum itself prints only as a raw value.
  EXPECT_EQ(fault, c.fault) << section_fault_text(fault);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PsiParse, EveryFaultHasItsOwnText) {
  std::vector<std::string> texts;
  // Relies on the faults running from 0 without gaps and on loop_overrun being the last; a fault
  // added after it would go unchecked.
  for (int f = 0; f <= static_cast<int>(SectionFault::loop_overrun); ++f) {
    texts.emplace_back(section_fault_text(static_cast<SectionFault>(f)));
  }
  EXPECT_EQ(texts[static_cast<int>(SectionFault::bad_crc)], "CRC mismatch");
  std::sort(texts.begin(), texts.end());
  // After sorting, equal texts are neighbours, so one pass finds a duplicate.
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
}

}  // namespace
}  // namespace tesmira
