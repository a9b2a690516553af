// The generator's programmes beyond the first, and the service description
// table with names in three character sets, on the generator's stream and on
// a file's.
#include <map>

#include "common/section_crc.h"
#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

using Bytes = std::vector<uint8_t>;

// The whole section at the start of a unit-start packet with pointer field 0;
// a section that does not fit or fails its CRC fails the test.
Bytes section_of(const uint8_t* p) {
  EXPECT_EQ(p[1] & 0x40, 0x40) << "unit start";
  EXPECT_EQ(p[4], 0) << "pointer field";
  const uint8_t* s = p + 5;
  const size_t size = 3 + (get16(s + 1) & 0x0FFF);
  if (5 + size > static_cast<size_t>(kPacket)) {
    ADD_FAILURE() << "a section of " << size << " bytes in one packet";
    return {};
  }
  EXPECT_EQ(kelvane::section_crc32(s, size), 0u) << "CRC over the whole section";
  return Bytes(s, s + size);
}

// A PAT's programmes: number to map PID.
std::map<int, int> programmes(const Bytes& s) {
  std::map<int, int> out;
  EXPECT_EQ(s.at(0), 0x00);
  for (size_t at = 8; at + 4 <= s.size() - 4; at += 4) {
    out[get16(&s[at])] = get16(&s[at + 2]) & 0x1FFF;
  }
  return out;
}

struct Service {
  int id;
  int type;
  Bytes provider;
  Bytes name;
  bool operator==(const Service&) const = default;
};

// The services of an SDT with their service descriptors; the other
// descriptors are stepped over. A loop that overruns fails the test.
std::vector<Service> services(const Bytes& s, int& transport_stream, int& network) {
  std::vector<Service> out;
  EXPECT_EQ(s.at(0), 0x42) << "actual transport stream";
  EXPECT_EQ(s.at(1) & 0xF0, 0xF0) << "syntax indicator, reserved_future_use, reserved";
  EXPECT_EQ(s.at(6), 0) << "section number";
  EXPECT_EQ(s.at(7), 0) << "last section number";
  transport_stream = get16(&s[3]);
  network = get16(&s[8]);
  const size_t end = s.size() - 4;
  for (size_t at = 11; at + 5 <= end;) {
    const size_t loop = get16(&s[at + 3]) & 0x0FFF;
    EXPECT_EQ(s[at + 3] >> 5, 4) << "running";
    const size_t descriptors_end = at + 5 + loop;
    if (descriptors_end > end) {
      ADD_FAILURE() << "descriptor loop beyond the section";
      return out;
    }
    for (size_t d = at + 5; d + 2 <= descriptors_end; d += 2 + s[d + 1]) {
      EXPECT_LE(d + 2 + s[d + 1], descriptors_end);
      if (s[d] != 0x48) continue;
      const size_t provider = s[d + 3];
      const size_t name = s[d + 4 + provider];
      EXPECT_EQ(s[d + 1], 3 + provider + name) << "descriptor length";
      out.push_back({get16(&s[at]), s[d + 2], Bytes(&s[d + 4], &s[d + 4 + provider]),
                     Bytes(&s[d + 5 + provider], &s[d + 5 + provider + name])});
    }
    at = descriptors_end;
  }
  return out;
}

// The names as broadcast. "Télé" in the default table (ISO/IEC 6937: 0xC2,
// the acute accent, before its letter); "Δοκιμή 1" and "Ελληνικά" in
// ISO/IEC 8859-7 (selector 0x03); "Chaîne 2" in the default table (0xC3, the
// circumflex); "Rádio Ψ" in UTF-8 (selector 0x15).
const Bytes kTele{'T', 0xC2, 'e', 'l', 0xC2, 'e'};
const Bytes kDokimi1{0x03, 0xC4, 0xEF, 0xEA, 0xE9, 0xEC, 0xDE, ' ', '1'};
const Bytes kEllinika{0x03, 0xC5, 0xEB, 0xEB, 0xE7, 0xED, 0xE9, 0xEA, 0xDC};
const Bytes kChaine2{'C', 'h', 'a', 0xC3, 'i', 'n', 'e', ' ', '2'};
const Bytes kRadio{0x15, 'R', 0xC3, 0xA1, 'd', 'i', 'o', ' ', 0xCE, 0xA8};

TEST(ServiceTable, ThreeProgrammesAndTheirNamesOnTheGenerator) {
  SimLibrary sim(one_transponder_sky("psi_interval = 10\nprograms = 3\nsdt = 1\n"));
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(8192, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(60));
  ASSERT_EQ(api.StopDVB(), 1);
  const auto packets = packets_of(sink(0).deliveries());

  // Each round of ten: the PAT, the three maps, the SDT, then the counter
  // streams in turn, each counting on from 0.
  const int tables[] = {0, 4096, 4097, 4098, 0x11};
  std::map<int, uint64_t> next_counter;
  std::map<int, int> table_cc;
  for (size_t slot = 0; slot < packets.size(); ++slot) {
    SCOPED_TRACE(slot);
    const uint8_t* p = packets[slot].data();
    const size_t phase = slot % 10;
    if (phase < 5) {
      ASSERT_EQ(pid_of(p), tables[phase]);
      EXPECT_EQ(p[3] & 0x0F, table_cc[pid_of(p)]++ & 0x0F) << "continuity";
      continue;
    }
    const int pid = 256 + static_cast<int>((slot - slot / 10 * 5 - 5) % 3);
    ASSERT_EQ(pid_of(p), pid);
    ASSERT_TRUE(is_counter_packet(p, pid, next_counter[pid]++));
  }

  EXPECT_EQ(programmes(section_of(packets[0].data())),
            (std::map<int, int>{{1, 4096}, {2, 4097}, {3, 4098}}));
  for (size_t i = 0; i < 3; ++i) {
    const Bytes map = section_of(packets[1 + i].data());
    ASSERT_EQ(map.size(), 21u);
    EXPECT_EQ(get16(&map[3]), static_cast<int>(1 + i)) << "programme number";
    EXPECT_EQ(get16(&map[8]) & 0x1FFF, 0x1FFF) << "no PCR";
    EXPECT_EQ(map[12], 0x06);
    EXPECT_EQ(get16(&map[13]) & 0x1FFF, static_cast<int>(256 + i));
  }
  int transport_stream = -1;
  int network = -1;
  const Bytes sdt = section_of(packets[4].data());
  EXPECT_EQ(
      services(sdt, transport_stream, network),
      (std::vector<Service>{
          {1, 0x01, kTele, kDokimi1}, {2, 0x01, kEllinika, kChaine2}, {3, 0x02, kTele, kRadio}}));
  EXPECT_EQ(transport_stream, 1);
  EXPECT_EQ(network, 1);
  // The second service's private data specifier comes before its service descriptor.
  const Bytes specifier{0x5F, 0x04, 0x00, 0x00, 0x00, 0x01, 0x48};
  EXPECT_NE(std::search(sdt.begin(), sdt.end(), specifier.begin(), specifier.end()), sdt.end());
}

// A section with its length field and CRC; `body` is everything before the CRC.
Bytes with_crc(Bytes body, uint8_t flags) {
  const size_t length = body.size() + 4 - 3;
  body[1] = static_cast<uint8_t>(flags | (length >> 8));
  body[2] = static_cast<uint8_t>(length & 0xFF);
  const uint32_t crc = kelvane::section_crc32(body.data(), body.size());
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  return body;
}

Bytes section_packet(int pid, int cc, const Bytes& section) {
  Bytes payload{0};
  payload.insert(payload.end(), section.begin(), section.end());
  return ts_packet(pid, cc, true, payload);
}

// A file of two programmes, a television one (MPEG-2 video) and a radio one
// (MPEG audio), with an SDT of its own on network 0x22.
Bytes two_programme_file() {
  Bytes file;
  auto add = [&](const Bytes& p) { file.insert(file.end(), p.begin(), p.end()); };
  add(section_packet(
      0, 0,
      with_crc({0x00, 0, 0, 0x00, 0x07, 0xC1, 0, 0, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x02, 0xF0, 0x01},
               0xB0)));
  add(section_packet(0x1000, 0,
                     with_crc({0x02, 0, 0, 0x00, 0x01, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0x00, 0x02,
                               0xE1, 0x00, 0xF0, 0x00},
                              0xB0)));
  add(section_packet(0x1001, 0,
                     with_crc({0x02, 0, 0, 0x00, 0x02, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0x00, 0x03,
                               0xE1, 0x01, 0xF0, 0x00},
                              0xB0)));
  add(section_packet(0x11, 5,
                     with_crc({0x42, 0, 0, 0x00, 0x07, 0xC1, 0, 0, 0x00, 0x22, 0xFF}, 0xF0)));
  for (int cc = 0; cc < 4; ++cc) add(ts_packet(0x100, cc, false, {}));
  return file;
}

TEST(ServiceTable, TakesTheFileSdtsPlaceWithTheFilesProgrammes) {
  SimLibrary sim(one_transponder_sky("file = stream.ts\nbitrate = 1000000\nsdt = 1\n"));
  const Bytes file = two_programme_file();
  sim.dir().write("stream.ts", file);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(8192, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(16));  // two passes
  ASSERT_EQ(api.StopDVB(), 1);
  const auto packets = packets_of(sink(0).deliveries());

  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* p = packets[i].data();
    if (i % 8 != 3) {
      // Every other packet as the file has it (its counter continued on the second pass).
      Bytes want(&file[i % 8 * kPacket], &file[i % 8 * kPacket + kPacket]);
      if (i >= 8)
        want[3] = static_cast<uint8_t>((want[3] & 0xF0) | ((want[3] + (i % 8 < 4 ? 1 : 4)) & 0x0F));
      EXPECT_EQ(Bytes(p, p + kPacket), want);
      continue;
    }
    ASSERT_EQ(pid_of(p), 0x11);
    EXPECT_EQ(p[3], 0x10 | (i < 8 ? 5 : 6)) << "the file's counter, continued";
    int transport_stream = -1;
    int network = -1;
    EXPECT_EQ(services(section_of(p), transport_stream, network),
              (std::vector<Service>{{1, 0x01, kTele, kDokimi1}, {2, 0x02, kEllinika, kChaine2}}));
    EXPECT_EQ(transport_stream, 7);
    EXPECT_EQ(network, 0x22);
  }
}

TEST(ServiceTable, AFileWithoutAnSdtHasNoPlaceForOne) {
  SimLibrary sim(one_transponder_sky("file = stream.ts\nbitrate = 1000000\nsdt = 1\n"));
  Bytes file = two_programme_file();
  const auto sdt = file.begin() + std::ptrdiff_t{3} * kPacket;  // the file's SDT packet
  file.erase(sdt, sdt + kPacket);
  sim.dir().write("stream.ts", file);
  const StderrCapture captured;
  EXPECT_EQ(sim.api().CheckForDVB(), 0);
  EXPECT_NE(captured.text().find("stream.ts: sdt: the file has no SDT packets (PID 17)"),
            std::string::npos)
      << captured.text();
}

}  // namespace
}  // namespace simtest
