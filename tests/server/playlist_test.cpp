/*
 * Runs the playlist functions from single fields up to a whole file: cleaning a text, writing the
 * entries, judging a Host header, and last going from table packets to the finished playlist. The
 * last two tests feed sections into a ProgrammeIndex, turn it into entries with playlist_entries
 * and compare the output of write_playlist as one exact string. The PAT goes in first there, since
 * the index learns from it on which PIDs the maps come.
 */
#include "server/playlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/test_card.h"
#include "intake/psi_builder.h"

namespace tesmira {
namespace {

using test::Bytes;

// One input and both forms of it. The forms differ only where the input has a comma: "Nature,
// History" stays as it is after the entry's comma but becomes "Nature History" inside an
// attribute.
struct TextCase {
  std::string name;
  std::string in;
  std::string as_name;       // after the comma
  std::string as_attribute;  // between double quotes
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name. Without
// it a failure would show the struct as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class PlaylistText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlaylistText, KeepsAFieldOnItsLine) {
  const TextCase& c = GetParam();
  EXPECT_EQ(playlist_text(c.in, false), c.as_name);
  EXPECT_EQ(playlist_text(c.in, true), c.as_attribute);
}

// Some literals are split because a hex escape takes in every hex digit that follows: "\x1FB"
// would be read as one escape, not as 0x1F and a B. NoPrefixOfAControlTaken holds sequences that
// begin like those of C1AndSeparators (C2, and E2 80) but end in another byte, so matching on the
// first bytes alone would fail it. CutSequenceAtTheEnd stops after a C2, and the byte has to stay
// without a read past the end.
INSTANTIATE_TEST_SUITE_P(Rules, PlaylistText,
                         ::testing::ValuesIn(std::vector<TextCase>{
                             {"Plain", "Das Erste HD", "Das Erste HD", "Das Erste HD"},
                             {"Utf8Kept", "Δοκιμή 1 · Rádio Ψ", "Δοκιμή 1 · Rádio Ψ",
                              "Δοκιμή 1 · Rádio Ψ"},
                             {"DoubleQuote", "The \"Best\" TV", "The 'Best' TV", "The 'Best' TV"},
                             {"LineBreaks", "News\nat\r\nten", "News at ten", "News at ten"},
                             {"Comma", "Nature, History", "Nature, History", "Nature History"},
                             {"TabsAndControls",
                              "\tA\x01\x1F"
                              "B\x7F"
                              "C ",
                              "A B C", "A B C"},
                             {"C1AndSeparators",
                              "A\xC2\x85"
                              "B\xE2\x80\xA8"
                              "C\xE2\x80\xA9",
                              "A B C", "A B C"},
                             {"SpacesCollapsedAndTrimmed", "  A   B  ", "A B", "A B"},
                             {"NothingLeft", "\n\r\t ", "", ""},
                             {"NoPrefixOfAControlTaken", "\xC2\xA0\xE2\x80\xA7",
                              "\xC2\xA0\xE2\x80\xA7", "\xC2\xA0\xE2\x80\xA7"},
                             {"CutSequenceAtTheEnd", "A\xC2", "A\xC2", "A\xC2"},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(Playlist, WritesAHeaderThenAnEntryAndAUrlPerProgramme) {
  // The second entry has no provider and so gets no group-title at all, not an empty one. The
  // third has no name and falls back to "Service 2176", as 0x880 is 2176 and numbers are written
  // in decimal in the attribute, the name and the URL.
  const std::vector<PlaylistEntry> entries = {
      {.number = 1, .name = "One, \"the\" first", .provider = "Prov, Inc", .radio = false},
      {.number = 2, .name = "Radio\nTwo", .provider = "", .radio = true},
      {.number = 0x880, .name = "", .provider = "P", .radio = false},
  };
  EXPECT_EQ(write_playlist(entries, "192.168.1.5:8080"),
            "#EXTM3U\n"
            "#EXTINF:-1 tvg-id=\"1\" tvg-name=\"One 'the' first\" group-title=\"Prov Inc\","
            "One, 'the' first\n"
            "http://192.168.1.5:8080/service/1\n"
            "#EXTINF:-1 tvg-id=\"2\" tvg-name=\"Radio Two\" radio=\"true\",Radio Two\n"
            "http://192.168.1.5:8080/service/2\n"
            "#EXTINF:-1 tvg-id=\"2176\" tvg-name=\"Service 2176\" group-title=\"P\","
            "Service 2176\n"
            "http://192.168.1.5:8080/service/2176\n");
  EXPECT_EQ(write_playlist({}, "h"), "#EXTM3U\n");
  // The optional third argument adds url-tvg to the header line, and its double quotes become
  // single ones like those of any attribute.
  EXPECT_EQ(write_playlist({}, "h", "http://guide/\"x\".xml"),
            "#EXTM3U url-tvg=\"http://guide/'x'.xml\"\n");
}

struct HostCase {
  std::string header;
  bool valid = false;
};

// Pairs of cases stand on both sides of a limit: a label of 63 characters passes and one of 64
// does not, port 65535 passes while 0 and 65536 do not. An IPv6 address needs its brackets, and an
// IPv4 address may not have them.
TEST(Playlist, TakesTheHostHeaderOnlyWhenItIsAHostAndAPort) {
  const std::vector<HostCase> cases = {
      {"receiver", true},
      {"receiver.local:8080", true},
      {"192.168.1.5", true},
      {"192.168.1.5:1", true},
      {"10.0.0.1:65535", true},
      {"[::1]:8080", true},
      {"[fe80::1]", true},
      {"[::ffff:192.168.1.5]:80", true},
      {"my-box.example.org", true},
      {std::string(63, 'a') + ".b", true},
      {"", false},
      {":8080", false},
      {"receiver:", false},
      {"receiver:0", false},
      {"receiver:65536", false},
      {"receiver:123456", false},
      {"receiver:80:80", false},
      {"receiver:8o", false},
      {"recei ver", false},
      {"receiver/evil", false},
      {"user@receiver", false},
      {"receiver\r\nX: y", false},
      {"a..b", false},
      {".a", false},
      {"a.", false},
      {"rec\"eiver", false},
      {"r_x", false},
      {std::string(64, 'a') + ".b", false},
      {std::string(254, 'a'), false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[]", false},
      {"[g::1]", false},
      {"[1.2.3.4]", false},
      {"::1", false},
  };
  for (const HostCase& c : cases) {
    EXPECT_EQ(valid_host(c.header), c.valid) << c.header;
    // An accepted header comes back unchanged, with no port added: "receiver" stays "receiver". A
    // refused one gives way to the address and port passed in. The result becomes part of the
    // playlist's URLs, where a line break or a slash would alter the lines.
    EXPECT_EQ(playlist_host(c.header, "10.1.2.3", 8001), c.valid ? c.header : "10.1.2.3:8001")
        << c.header;
  }
}

// The section the simulator sends on PID 0x11 (sdt = 1, three programmes),
// as it came off its packet.
constexpr std::string_view kSimulatorSdtHex =
    "42F0610001C100000001FF0001FC80144812010654C2656CC2650903C4EFEAE9ECDE20310002FC801D5F04000000"
    "014815010903C5EBEBE7EDE9EADC09436861C3696E6520320003FC80154813020654C2656CC2650A1552C3A16469"
    "6F20CEA8EBD62002";

// Reads two digits per byte, so "42F0" gives 0x42 and 0xF0. Testing i + 1 against the size drops
// an odd last digit and copes with an empty text.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The simulator's transponder with three programmes and its SDT, byte for
// byte as its page gives them: PAT of transport stream 1 (programmes 1 to 3,
// maps on 4096 to 4098), each map with PCR PID 0x1FFF and one stream of type
// 0x06 on 256 + i, and the SDT whose names are in three character sets
// (the bytes its page gives, in their section as the simulator sends it).
struct SimulatorTables {
  std::vector<Bytes> pat;
  // One section per programme; the one at index i belongs on PID 4096 + i.
  std::vector<Bytes> pmts;
  Bytes sdt;
};

SimulatorTables simulator_tables() {
  SimulatorTables t;
  t.pat = {test::pat_section({.ts_id = 1, .programs = {{1, 4096}, {2, 4097}, {3, 4098}}})};
  for (int i = 0; i < 3; ++i) {
    // PCR PID 0x1FFF stands for no PCR, so it must not turn up among a programme's PIDs later.
    t.pmts.push_back(test::pmt_section(
        {.program = 1 + i, .pcr_pid = 0x1FFF, .streams = {{.stream_type = 0x06, .pid = 256 + i}}}));
  }
  t.sdt = from_hex(kSimulatorSdtHex);
  return t;
}

// Passes no continuity counter, so a second call for the same PID would start from the same count
// again. The tests here call it once per PID for each index.
void feed(ProgrammeIndex& index, int pid, const std::vector<Bytes>& sections) {
  for (const test::TsPacket& p : test::packetize(pid, sections)) index.take(p.data());
}

TEST(Playlist, NamesTheSimulatorsProgrammesFromItsSdt) {
  const SimulatorTables t = simulator_tables();
  ProgrammeIndex index;
  feed(index, 0, t.pat);
  for (int i = 0; i < 3; ++i) feed(index, 4096 + i, {t.pmts[static_cast<std::size_t>(i)]});
  feed(index, 0x11, {t.sdt});
  ASSERT_TRUE(index.has_sdt());
  for (int i = 0; i < 3; ++i) {
    const auto& n = e2e::kSdtNames.at(static_cast<std::size_t>(i));
    EXPECT_EQ(index.naming(1 + i).name, n.service);
    EXPECT_EQ(index.naming(1 + i).provider, n.provider);
    // The PIDs come in ascending order: the PAT's 0, the stream, then the map. For programme 1
    // that is 0, 256, 4096.
    EXPECT_THAT(index.service_pids(1 + i), ::testing::ElementsAre(0, 256 + i, 4096 + i));
  }
  const std::string expected =
      "#EXTM3U\n"
      "#EXTINF:-1 tvg-id=\"1\" tvg-name=\"" +
      std::string(e2e::kSdtNames[0].service) + "\" group-title=\"" +
      std::string(e2e::kSdtNames[0].provider) + "\"," + std::string(e2e::kSdtNames[0].service) +
      "\n"
      "http://127.0.0.1:8001/service/1\n"
      "#EXTINF:-1 tvg-id=\"2\" tvg-name=\"" +
      std::string(e2e::kSdtNames[1].service) + "\" group-title=\"" +
      std::string(e2e::kSdtNames[1].provider) + "\"," + std::string(e2e::kSdtNames[1].service) +
      "\n"
      "http://127.0.0.1:8001/service/2\n"
      "#EXTINF:-1 tvg-id=\"3\" tvg-name=\"" +
      std::string(e2e::kSdtNames[2].service) + "\" group-title=\"" +
      std::string(e2e::kSdtNames[2].provider) + "\" radio=\"true\"," +
      std::string(e2e::kSdtNames[2].service) +
      "\n"
      "http://127.0.0.1:8001/service/3\n";
  EXPECT_EQ(write_playlist(playlist_entries(index), playlist_host("", "127.0.0.1", 8001)),
            expected);
}

// The PAT alone is enough for a programme to be listed. With neither provider nor service type
// known, the entries have no group-title and no radio attribute.
TEST(Playlist, WithoutAnSdtNamesEveryProgrammeServiceN) {
  const SimulatorTables t = simulator_tables();
  ProgrammeIndex index;
  feed(index, 0, t.pat);
  ASSERT_FALSE(index.has_sdt());
  EXPECT_EQ(write_playlist(playlist_entries(index), "box:80"),
            "#EXTM3U\n"
            "#EXTINF:-1 tvg-id=\"1\" tvg-name=\"Service 1\",Service 1\n"
            "http://box:80/service/1\n"
            "#EXTINF:-1 tvg-id=\"2\" tvg-name=\"Service 2\",Service 2\n"
            "http://box:80/service/2\n"
            "#EXTINF:-1 tvg-id=\"3\" tvg-name=\"Service 3\",Service 3\n"
            "http://box:80/service/3\n");
}

}  // namespace
}  // namespace tesmira
