/*
 * Checks how SDT sections become service tables, at two levels. The table-driven cases pass built
 * sections to an SdtReader, which gathers them until a version is whole, and compare the last
 * result and the table then held. The remaining tests call parse_sdt on single sections, for the
 * flags of an entry and for the faults of damaged input. The levels differ on a section with
 * another table id: the reader ignores it without a fault, while parse_sdt reports wrong_table.
 */
#include "psi/sdt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/psi_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::descriptor;
using test::sdt_section;
using test::SdtFields;
using test::SdtServiceFields;
using test::service_descriptor;

// Copies the characters as they are, without conversion; the names read back are expected to be
// the same bytes.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A service with its descriptor loop: a service descriptor named `name`.
SdtServiceFields named(int id, const std::string& name, int type = 0x01) {
  // The descriptor holds the type, then the provider and the name, each behind its own length
  // byte. The provider is fixed, so the expected rows for these services all say "Provider".
  return {.service_id = id, .descriptors = service_descriptor(type, text("Provider"), text(name))};
}

// What a service of the table reads as.
struct Want {
  int id;
  // False when no service descriptor could be read; the type is then 0 and both names are empty.
  bool described;
  int type;
  std::string provider;
  std::string name;
};

struct SdtCase {
  std::string name;
  std::vector<SdtFields> sections;
  TableStep last_step;      // of the last section fed
  SectionFault last_fault;  // of the last section fed
  int version;              // of the table held; -1: none
  std::vector<Want> services;
  // Counts service descriptors that end before the texts they announce. It stands last with a
  // default, so cases without such descriptors can leave it out.
  int short_descriptors = 0;
};

void PrintTo(const SdtCase& c, std::ostream* os) { *os << c.name; }

class Sdt : public ::testing::TestWithParam<SdtCase> {};

TEST_P(Sdt, ReadsWholeTables) {
  const SdtCase& c = GetParam();
  SdtReader reader;
  SdtReader::Result r;
  // One reader takes all sections in turn, so its state carries over. Only the last result is
  // kept: earlier steps go unchecked, and a case needs at least one section for the result to mean
  // anything.
  for (const SdtFields& f : c.sections) r = reader.take(sdt_section(f));
  EXPECT_EQ(r.step, c.last_step);
  EXPECT_EQ(r.fault, c.last_fault);
  // Without a whole table there is nothing to compare, so the test ends before it calls table().
  if (c.version < 0) {
    EXPECT_FALSE(reader.has_table());
    return;
  }
  ASSERT_TRUE(reader.has_table());
  const SdtTable& t = reader.table();
  EXPECT_EQ(t.header.version, c.version);
  EXPECT_EQ(t.short_descriptors, c.short_descriptors);
  // An ASSERT, since the loop below indexes both lists by the same position and would run past a
  // shorter one.
  ASSERT_EQ(t.services.size(), c.services.size());
  for (std::size_t i = 0; i < c.services.size(); ++i) {
    const SdtService& s = t.services[i];
    const Want& w = c.services[i];
    EXPECT_EQ(s.service_id, w.id) << i;
    EXPECT_EQ(s.described, w.described) << i;
    EXPECT_EQ(s.service_type, w.type) << i;
    // The names are held as bytes; turning them into strings lets a failure print readable text.
    EXPECT_EQ(std::string(s.provider_name.begin(), s.provider_name.end()), w.provider) << i;
    EXPECT_EQ(std::string(s.name.begin(), s.name.end()), w.name) << i;
  }
}

constexpr auto kNone = SectionFault::none;

// The version comes last with a default, so only cases about a version change need to name it. The
// services are taken by value and moved on, which spares a second copy of their descriptor bytes.
SdtFields part(int number, int last, std::vector<SdtServiceFields> services, int version = 0) {
  return {.version = version,
          .services = std::move(services),
          .section_number = number,
          .last_section_number = last};
}

// Sections 1, 0 and 2 give services 1 to 4, ordered by section number and not by arrival. Where
// only section 0 of version 1 has come, version 0 stays readable with its old name. The bytes {1,
// 3, 'A', 'B', 'C', 9} promise a 9-byte name and end there: the service is kept undescribed, the
// count becomes 1 and service 6 is still read. By contrast {0x48, 9, 1} claims 9 bytes with one
// left in the loop, so the whole section is refused and no table results.
INSTANTIATE_TEST_SUITE_P(SdtReader, Sdt,
                         ::
                             testing::Values(SdtCase{"SeveralSections",
                                                     {part(1, 2, {named(3, "Three")}),
                                                      part(0, 2,
                                                           {named(1, "One"), named(2, "Two")}),
                                                      part(2, 2, {named(4, "Radio", 0x02)})},
                                                     TableStep::complete,
                                                     kNone,
                                                     0,
                                                     {{1, true, 1, "Provider", "One"},
                                                      {2, true, 1, "Provider", "Two"},
                                                      {3, true, 1, "Provider", "Three"},
                                                      {4, true, 2, "Provider", "Radio"}}},
                                             SdtCase{"AVersionChangeReplacesTheTableOnceWhole",
                                                     {part(0, 1, {named(1, "Old")}), part(1, 1, {}),
                                                      part(0, 1, {named(1, "New")}, 1)},
                                                     TableStep::gathering,
                                                     kNone,
                                                     0,
                                                     {{1, true, 1, "Provider", "Old"}}},
                                             SdtCase{"TheNewVersionWhole",
                                                     {part(0, 0, {named(1, "Old")}),
                                                      part(0, 1, {named(1, "New")}, 1),
                                                      part(1, 1, {named(2, "Two")}, 1)},
                                                     TableStep::complete,
                                                     kNone,
                                                     1,
                                                     {{1, true, 1, "Provider", "New"},
                                                      {2, true, 1, "Provider", "Two"}}},
                                             SdtCase{"ASectionMissing",
                                                     {part(0, 2, {named(1, "One")}),
                                                      part(2, 2, {named(3, "Three")})},
                                                     TableStep::gathering,
                                                     kNone,
                                                     -1,
                                                     {}},
                                             SdtCase{"DescriptorsOfOtherTagsBetween",
                                                     {part(0, 0,
                                                           {{.service_id = 7,
                                                             .descriptors =
                                                                 [] {
                                                                   // Five bytes, namely tag, length and three of
                                                                   // payload, which the parser must step over by their
                                                                   // length to reach the service descriptor.
                                                                   Bytes d =
                                                                       descriptor(0x5D, {1, 2, 3});
                                                                   // Eight bytes in all: tag, length, type, two text
                                                                   // lengths and the three characters of "P" and "HD".
                                                                   const Bytes s =
                                                                       service_descriptor(
                                                                           0x19, text("P"),
                                                                           text("HD"));
                                                                   d.insert(d.end(), s.begin(),
                                                                            s.end());
                                                                   // A descriptor of length 0 still takes up its two
                                                                   // bytes. Coming after the names, it must not clear
                                                                   // what was read.
                                                                   const Bytes after =
                                                                       descriptor(0x0A, {});
                                                                   d.insert(d.end(), after.begin(),
                                                                            after.end());
                                                                   // The loop now holds 5 + 8 + 2 = 15 bytes, and the
                                                                   // service must read as described despite its
                                                                   // neighbours.
                                                                   return d;
                                                                 }()}})},
                                                     TableStep::complete,
                                                     kNone,
                                                     0,
                                                     {{7, true, 0x19, "P", "HD"}}},
                                             SdtCase{"AServiceWithoutADescriptor",
                                                     {part(0, 0, {{.service_id = 9}})},
                                                     TableStep::complete,
                                                     kNone,
                                                     0,
                                                     {{9, false, 0, "", ""}}},
                                             SdtCase{
                                                 "ADescriptorTooShortForItsNames",
                                                 {part(0, 0,
                                                       {{.service_id = 5,
                                                         .descriptors = descriptor(
                                                             0x48, {0x01, 3, 'A', 'B', 'C', 9})},
                                                        named(6, "Six")})},
                                                 TableStep::complete,
                                                 kNone,
                                                 0,
                                                 {{5, false, 0, "", ""},
                                                  {6, true, 1, "Provider", "Six"}},
                                                 1},
                                             SdtCase{"ADescriptorPastItsLoop",
                                                     {part(0, 0,
                                                           {{.service_id = 5,
                                                             .descriptors = {0x48, 9, 1}}})},
                                                     TableStep::ignored,
                                                     SectionFault::loop_overrun,
                                                     -1,
                                                     {}},
                                             SdtCase{"AnotherStreamsSdt",
                                                     {SdtFields{.services = {named(1, "Other")},
                                                                .table_id = 0x46}},
                                                     TableStep::ignored,
                                                     kNone,
                                                     -1,
                                                     {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdtSection, ReadsTheServiceFlags) {
  // The two services carry opposite EIT and free_ca flags, so a swapped pair or a value left over
  // from the first entry shows. In the fourth byte of an entry the running status takes the top
  // three bits and free_ca the next one: status 4 with the flag is 0x90, status 1 without it is
  // 0x20.
  const Bytes s = sdt_section(
      {.ts_id = 0x0441,
       .network_id = 0x2174,
       .services = {
           {.service_id = 0x880, .eit_schedule = true, .running_status = 4, .free_ca = true},
           {.service_id = 0x881, .eit_present_following = true, .running_status = 1}}});
  SdtTable t;
  ASSERT_EQ(parse_sdt(s, t), SectionFault::none);
  EXPECT_EQ(t.header.extension, 0x0441);
  EXPECT_EQ(t.original_network_id, 0x2174);
  // Must hold before either element is read.
  ASSERT_EQ(t.services.size(), 2U);
  EXPECT_TRUE(t.services[0].eit_schedule);
  EXPECT_FALSE(t.services[0].eit_present_following);
  EXPECT_EQ(t.services[0].running_status, 4);
  EXPECT_TRUE(t.services[0].free_ca);
  EXPECT_FALSE(t.services[1].eit_schedule);
  EXPECT_TRUE(t.services[1].eit_present_following);
  EXPECT_EQ(t.services[1].running_status, 1);
  EXPECT_FALSE(t.services[1].free_ca);
  // The lookup gives a pointer into the table's own list, not a copy, so it must not outlive the
  // table or a change to that list.
  EXPECT_EQ(find_sdt_service(t, 0x881), &t.services[1]);
  // An id that is not in the table gives null, which a caller has to test for.
  EXPECT_EQ(find_sdt_service(t, 0x882), nullptr);
}

TEST(SdtSection, RefusesWhatIsNoSoundSdt) {
  SdtTable t;
  // 11 bytes up to the services, 5 for the entry and 4 of CRC make 20. The byte taken out below,
  // sixth from the end, is the entry's fourth, so the CRC keeps its place at the end.
  Bytes cut = sdt_section({.services = {{.service_id = 1}}});
  // A service entry cut short: its five bytes do not fit.
  cut.erase(cut.end() - 6);
  // Without a fresh length and CRC the parser could report one of those instead of the short
  // entry.
  test::seal(cut);
  EXPECT_EQ(parse_sdt(cut, t), SectionFault::loop_overrun);
  // The descriptor loop's length past the section.
  Bytes loop = sdt_section({.services = {{.service_id = 1, .descriptors = {0x0A, 0}}}});
  // Byte 15 is the low byte of the descriptor loop length: it now claims 9 bytes where 2 remain
  // before the CRC.
  loop[15] = 9;
  test::seal(loop);
  EXPECT_EQ(parse_sdt(loop, t), SectionFault::loop_overrun);
  EXPECT_EQ(parse_sdt(sdt_section({.table_id = 0x46}), t), SectionFault::wrong_table);
  Bytes crc = sdt_section({});
  // Byte 9 is the low half of the original network id. It is changed without sealing again, so the
  // stored CRC no longer fits.
  crc[9] ^= 1;
  EXPECT_EQ(parse_sdt(crc, t), SectionFault::bad_crc);
}

}  // namespace
}  // namespace tesmira
