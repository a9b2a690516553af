/*
 * Feeds a ProgrammeIndex packets of PAT, PMT and SDT sections and checks what it then answers: the
 * programmes, their PIDs, their names and the PIDs it wants to read. Small builders make the
 * sections, and Feeder packetizes them and reports whether the index saw a change. The order of
 * sending matters, because a map is read only on the PID the current PAT gives its programme.
 * Several tests keep version numbers from before a change and compare them afterwards, since these
 * must go on growing through table changes and a reset.
 */
#include "server/programme_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "intake/psi_builder.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::EsFields;
using test::PatFields;
using test::PmtFields;
using test::SdtFields;
using test::SdtServiceFields;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Feeds the index the packets of sections, each PID with a counter of its own.
struct Feeder {
  ProgrammeIndex index;
  // The counter of the next packet on each PID; a PID not seen before starts at 0. It lives across
  // calls, so that a later table follows on from the earlier one instead of looking like a
  // repeated or lost packet.
  std::map<int, int> cc;
  // True when any packet changed what the index answers.
  bool send(int pid, const std::vector<Bytes>& sections) {
    bool changed = false;
    for (const test::TsPacket& p : test::packetize(pid, sections, cc[pid])) {
      // take() stands on the left of the || so that it runs for every packet. The other way round,
      // the first change would short-circuit the rest and the index would never get those packets.
      changed = index.take(p.data()) || changed;
      // The counter has four bits: after 15 comes 16 & 0x0F, which is 0. The packets of this loop
      // are already built, so stepping it here affects the next send.
      cc[pid] = (cc[pid] + 1) & 0x0F;
    }
    return changed;
  }
};

// The defaults make a table of a single section. For one of several, `last` is the highest section
// number, not the count: two sections are 0 and 1 with `last` 1. The transport stream id is the
// one sdt() uses, and an SDT for another stream is not taken.
Bytes pat(std::vector<std::pair<int, int>> programs, int version = 0, int section = 0,
          int last = 0) {
  return test::pat_section(PatFields{.ts_id = 7,
                                     .version = version,
                                     .programs = std::move(programs),
                                     .section_number = section,
                                     .last_section_number = last});
}

// `pcr` is given apart from the streams, so a test can name a PID that is also a stream, or 0x1FFF
// for none.
Bytes pmt(int program, int version, int pcr, const std::vector<int>& es_pids) {
  PmtFields f{.program = program, .version = version, .pcr_pid = pcr};
  for (const int pid : es_pids) f.streams.push_back(EsFields{.stream_type = 0x1B, .pid = pid});
  return test::pmt_section(f);
}

// The texts go into the descriptor byte for byte, so a case can pass DVB-coded text, including a
// leading byte that selects a character table.
SdtServiceFields described(int id, int type, const std::string& provider, const std::string& name) {
  return {.service_id = id,
          .descriptors = test::service_descriptor(type, Bytes(provider.begin(), provider.end()),
                                                  Bytes(name.begin(), name.end()))};
}

Bytes sdt(std::vector<SdtServiceFields> services, int version = 0, int section = 0, int last = 0) {
  return test::sdt_section(SdtFields{.ts_id = 7,
                                     .version = version,
                                     .services = std::move(services),
                                     .section_number = section,
                                     .last_section_number = last});
}

std::vector<int> numbers(const ProgrammeIndex& index) {
  std::vector<int> out;
  for (const IndexedProgramme& p : index.programmes()) out.push_back(p.number);
  return out;
}

TEST(ProgrammeIndex, ListsThePatsProgrammesWithTheirPidsOnceTheirMapsCome) {
  Feeder f;
  EXPECT_FALSE(f.index.has_pat());
  // Before any PAT the index asks for the PAT's and the SDT's PIDs alone; the map PIDs join once a
  // PAT names them.
  EXPECT_THAT(f.index.wanted_pids(), ElementsAre(0, 0x11));
  // The network entry, three programmes, a repeat of the first and one on
  // the null PID.
  ASSERT_TRUE(
      f.send(0, {pat({{0, 0x10}, {1, 0x100}, {2, 0x101}, {3, 0x102}, {1, 0x1F0}, {4, 0x1FFF}})}));
  ASSERT_TRUE(f.index.has_pat());
  EXPECT_EQ(f.index.transport_stream_id(), 7);
  // The network entry 0 is left out and the repeated programme 1 is listed once. Its first PID
  // counts, which is why 0x100 is wanted below and 0x1F0 is not. Programme 4 stays listed although
  // its PID 0x1FFF cannot be read.
  EXPECT_THAT(numbers(f.index), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(f.index.wanted_pids(), ElementsAre(0, 0x11, 0x100, 0x101, 0x102));
  EXPECT_THAT(f.index.service_pids(1), ElementsAre(0, 0x100));  // before its PMT
  EXPECT_THAT(f.index.service_pids(4), IsEmpty());              // no usable PMT PID
  EXPECT_THAT(f.index.service_pids(0), IsEmpty());              // the network entry
  EXPECT_THAT(f.index.service_pids(9), IsEmpty());

  EXPECT_TRUE(f.send(0x100, {pmt(1, 0, 0x200, {0x200, 0x201})}));
  // Programme 2's PMT shares programme 3's PID: a map on the wrong PID is not its.
  EXPECT_FALSE(f.send(0x102, {pmt(2, 0, 0x300, {0x300})}));
  EXPECT_TRUE(f.send(0x102, {pmt(3, 0, 0x1FFF, {0x400, 0x401})}));
  // A PMT for a programme the PAT does not list.
  EXPECT_FALSE(f.send(0x101, {pmt(9, 0, 0x500, {0x500})}));
  // Packets of a PID the index does not read.
  EXPECT_FALSE(f.send(0x200, {pmt(1, 1, 0x600, {0x600})}));

  // 0x200 is both the PCR PID and a stream but appears once.
  EXPECT_THAT(f.index.service_pids(1), ElementsAre(0, 0x100, 0x200, 0x201));
  // The text gives the same set in decimal: 0x100 is 256, 0x200 is 512 and 0x201 is 513.
  EXPECT_EQ(pid_choice_text(f.index.service_pid_choice(1)), "0,256,512,513");
  EXPECT_TRUE(f.index.service_pid_choice(9).none());
  EXPECT_THAT(f.index.service_pids(2), ElementsAre(0, 0x101));
  EXPECT_THAT(f.index.service_pids(3), ElementsAre(0, 0x102, 0x400, 0x401));  // no PCR
  const IndexedProgramme* three = f.index.find(3);
  // find() gives null for a programme that is not listed, so this has to stop the test before the
  // pointer is used.
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(three->has_pmt);
  EXPECT_EQ(three->pcr_pid, kNoPid);
  // Programme 2's map came only on 0x102, where it was passed over, so the programme still counts
  // as having none.
  EXPECT_FALSE(f.index.find(2)->has_pmt);
}

TEST(ProgrammeIndex, UsesAPatOfSeveralSectionsOnlyWhenWhole) {
  Feeder f;
  // Section 0 of a table whose last section is 1. Half a table must not count as a PAT, or
  // programme 2 would seem not to exist.
  EXPECT_FALSE(f.send(0, {pat({{1, 0x100}}, 0, 0, 1)}));
  EXPECT_FALSE(f.index.has_pat());
  EXPECT_TRUE(f.send(0, {pat({{2, 0x101}}, 0, 1, 1)}));
  EXPECT_THAT(numbers(f.index), ElementsAre(1, 2));
  // The same table again changes nothing.
  EXPECT_FALSE(f.send(0, {pat({{1, 0x100}}, 0, 0, 1), pat({{2, 0x101}}, 0, 1, 1)}));
}

TEST(ProgrammeIndex, FollowsPmtChangesAndMovesWithAVersionCounter) {
  Feeder f;
  f.send(0, {pat({{1, 0x100}, {2, 0x101}})});
  f.send(0x100, {pmt(1, 0, 0x200, {0x200, 0x201})});
  // pids_version belongs to one programme and version to the whole index. Keeping the other
  // programme's number as well lets the test show that a change to programme 1 leaves programme
  // 2's alone.
  const uint64_t first = f.index.find(1)->pids_version;
  const uint64_t other = f.index.find(2)->pids_version;
  const uint64_t version = f.index.version();

  // The same map again: nothing changes.
  EXPECT_FALSE(f.send(0x100, {pmt(1, 0, 0x200, {0x200, 0x201})}));
  EXPECT_EQ(f.index.version(), version);

  // A new version whose streams move.
  EXPECT_TRUE(f.send(0x100, {pmt(1, 1, 0x300, {0x300, 0x301, 0x302})}));
  EXPECT_THAT(f.index.service_pids(1), ElementsAre(0, 0x100, 0x300, 0x301, 0x302));
  const uint64_t moved = f.index.find(1)->pids_version;
  EXPECT_NE(moved, first);
  EXPECT_EQ(f.index.find(2)->pids_version, other);
  EXPECT_GT(f.index.version(), version);

  // A new version with the same PIDs changes the table, not the PID set.
  EXPECT_FALSE(f.send(0x100, {pmt(1, 2, 0x300, {0x300, 0x301, 0x302})}));
  EXPECT_EQ(f.index.find(1)->pids_version, moved);

  // The PAT moves the map to another PID: what the old one said is gone,
  // and the old PID is no longer read.
  EXPECT_TRUE(f.send(0, {pat({{1, 0x110}, {2, 0x101}}, 1)}));
  // Only the PAT and the new map PID are left. Keeping 0x300 to 0x302 would mean trusting a map
  // from a PID that is no longer the programme's.
  EXPECT_THAT(f.index.service_pids(1), ElementsAre(0, 0x110));
  EXPECT_NE(f.index.find(1)->pids_version, moved);
  EXPECT_THAT(f.index.wanted_pids(), ElementsAre(0, 0x11, 0x101, 0x110));
  EXPECT_FALSE(f.send(0x100, {pmt(1, 3, 0x700, {0x700})}));
  // The same version number 3 was just sent on the old PID. It is accepted here, so the ignored
  // section left no trace that would make this one look already known.
  EXPECT_TRUE(f.send(0x110, {pmt(1, 3, 0x300, {0x300})}));
  EXPECT_THAT(f.index.service_pids(1), ElementsAre(0, 0x110, 0x300));

  // A programme dropped from the PAT, then back: a version it never had.
  const uint64_t before = f.index.find(2)->pids_version;
  // Dropping the programme removes its record, yet its next pids_version must be above the old
  // one. If it started afresh, someone who had kept the old number could take the returned
  // programme for unchanged.
  f.send(0, {pat({{1, 0x110}}, 2)});
  EXPECT_EQ(f.index.find(2), nullptr);
  EXPECT_THAT(f.index.service_pids(2), IsEmpty());
  f.send(0, {pat({{1, 0x110}, {2, 0x101}}, 3)});
  EXPECT_GT(f.index.find(2)->pids_version, before);
  EXPECT_FALSE(f.index.find(2)->has_pmt);
}

struct NamingCase {
  std::string name;
  // Each section is sent by a call of its own, so the order in the list is the order of arrival.
  std::vector<Bytes> sdt_sections;  // in the order they come
  bool has_sdt = false;
  // Entry i is compared with programme i + 1, so an entry is needed even for a programme that
  // stays unnamed.
  std::vector<ServiceNaming> expect;  // programmes 1, 2, 3
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

ServiceNaming named(int type, bool radio, const std::string& provider, const std::string& name) {
  return {.named = true,
          .service_type = static_cast<uint8_t>(type),
          .radio = radio,
          .provider = provider,
          .name = name};
}
// The answer for a programme the SDT says nothing about: the name is filled in all the same, and
// only `named` tells it from a real one.
ServiceNaming unnamed(int number) {
  return {.named = false,
          .service_type = 0,
          .radio = false,
          .provider = "",
          .name = "Service " + std::to_string(number)};
}

std::vector<NamingCase> naming_cases() {
  // Types 0x02 and 0x0A are expected to count as radio and 0x01 not, so the three services cover
  // both outcomes.
  const SdtServiceFields one = described(1, 0x01, "Prov", "One");
  const SdtServiceFields two = described(2, 0x02, "Prov", "Two");
  const SdtServiceFields three = described(3, 0x0A, "", "Three");
  // SeveralSectionsWhole sends sections 1, 0 and 2, so completeness may not depend on order.
  // NewVersionReplaces lists only programme 2 in version 1, and programme 1 must fall back to
  // "Service 1" instead of keeping "One". With an empty name, provider and type are still kept
  // while `named` is false. The last case calls sdt_section directly because it needs transport
  // stream 9 and table id 0x46, which sdt() does not offer; it must leave has_sdt false.
  return {
      {"NoSdt", {}, false, {unnamed(1), unnamed(2), unnamed(3)}},
      {"WholeSdtRadioTypes",
       {sdt({one, two, three})},
       true,
       {named(1, false, "Prov", "One"), named(2, true, "Prov", "Two"),
        named(0x0A, true, "", "Three")}},
      {"ServiceMissing",
       {sdt({one, three})},
       true,
       {named(1, false, "Prov", "One"), unnamed(2), named(0x0A, true, "", "Three")}},
      {"SeveralSectionsNotYetWhole",
       {sdt({one}, 0, 0, 1)},
       false,
       {unnamed(1), unnamed(2), unnamed(3)}},
      {"SeveralSectionsWhole",
       {sdt({one}, 0, 1, 2), sdt({two}, 0, 0, 2), sdt({three}, 0, 2, 2)},
       true,
       {named(1, false, "Prov", "One"), named(2, true, "Prov", "Two"),
        named(0x0A, true, "", "Three")}},
      {"NewVersionReplaces",
       {sdt({one, two}), sdt({described(2, 0x01, "Other", "Renamed")}, 1)},
       true,
       {unnamed(1), named(1, false, "Other", "Renamed"), unnamed(3)}},
      {"EmptyNameKeepsProviderAndType",
       {sdt({described(1, 0x02, "Prov", ""), SdtServiceFields{.service_id = 2}})},
       true,
       {ServiceNaming{.named = false,
                      .service_type = 2,
                      .radio = true,
                      .provider = "Prov",
                      .name = "Service 1"},
        unnamed(2), unnamed(3)}},
      {"DecodedToUtf8",
       {sdt({described(1, 0x01,
                       "T\xC2"
                       "el\xC2"
                       "e",
                       "\x03\xC4\xEF\xEA\xE9\xEC\xDE 1")})},
       true,
       {named(1, false, "Télé", "Δοκιμή 1"), unnamed(2), unnamed(3)}},
      {"OtherTransportStreamPassedOver",
       {test::sdt_section(SdtFields{.ts_id = 9, .services = {one}, .table_id = 0x46})},
       false,
       {unnamed(1), unnamed(2), unnamed(3)}},
  };
}

class ProgrammeNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(ProgrammeNaming, GivesTheSdtsNamesOrServiceN) {
  const NamingCase& c = GetParam();
  Feeder f;
  // Every case starts from the same three programmes, so differences in the answers come from the
  // SDT sections alone.
  f.send(0, {pat({{1, 0x100}, {2, 0x101}, {3, 0x102}})});
  for (const Bytes& s : c.sdt_sections) f.send(0x11, {s});
  EXPECT_EQ(f.index.has_sdt(), c.has_sdt);
  for (std::size_t i = 0; i < c.expect.size(); ++i) {
    const ServiceNaming got = f.index.naming(static_cast<int>(i) + 1);
    const ServiceNaming& want = c.expect[i];
    // Names the programme in a failure message, as the comparisons below are the same for all
    // three.
    SCOPED_TRACE("programme " + std::to_string(i + 1));
    EXPECT_EQ(got.named, want.named);
    EXPECT_EQ(got.service_type, want.service_type);
    EXPECT_EQ(got.radio, want.radio);
    EXPECT_EQ(got.provider, want.provider);
    EXPECT_EQ(got.name, want.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ProgrammeNaming, ::testing::ValuesIn(naming_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ProgrammeIndex, ResetForgetsTheTablesAndTheVersionGoesOn) {
  Feeder f;
  f.send(0, {pat({{1, 0x100}})});
  f.send(0x100, {pmt(1, 0, 0x200, {0x200})});
  f.send(0x11, {sdt({described(1, 1, "P", "N")})});
  ASSERT_TRUE(f.index.has_sdt());
  const uint64_t version = f.index.version();
  // Both numbers are copied before the reset, because afterwards the programme is gone and find(1)
  // has nothing to point to.
  const uint64_t pids = f.index.find(1)->pids_version;
  f.index.reset();
  EXPECT_FALSE(f.index.has_pat());
  EXPECT_FALSE(f.index.has_sdt());
  EXPECT_THAT(f.index.programmes(), IsEmpty());
  // A name is given even for a programme that is no longer listed.
  EXPECT_EQ(f.index.naming(1).name, "Service 1");
  EXPECT_THAT(f.index.wanted_pids(), ElementsAreArray({0, 0x11}));
  // The reset itself counts as a change: the version rises instead of going back to its start, so
  // someone comparing versions notices that the tables are gone.
  EXPECT_GT(f.index.version(), version);
  // The same tables again after the reset: taken anew.
  f.cc.clear();
  // With the counters cleared, these packets are the same as the first ones, counter 0 included.
  // An index that still remembered the old counter or table version would pass them over as
  // repeats, and send() would return false.
  EXPECT_TRUE(f.send(0, {pat({{1, 0x100}})}));
  EXPECT_TRUE(f.send(0x100, {pmt(1, 0, 0x200, {0x200})}));
  EXPECT_TRUE(f.send(0x11, {sdt({described(1, 1, "P", "N")})}));
  // The PIDs are the same as before the reset, yet the number is higher, because numbers already
  // given out are not used again.
  EXPECT_GT(f.index.find(1)->pids_version, pids);
  EXPECT_EQ(f.index.naming(1).name, "N");
}

}  // namespace
}  // namespace tesmira
