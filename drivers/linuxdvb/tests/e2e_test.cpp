// The real tesmira binary with the driver library: the test build with the fake card
// behind the device seam, and the real library on a machine without the adapter.
#include <gtest/gtest.h>
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>

#include "harness.h"
#include "linuxdvb/tests/fake_card.h"
#include "server_e2e.h"

namespace tesmira::e2e {
namespace {

constexpr uint32_t kFilePackets = 1024;
constexpr size_t kPacket = 188;  // a multiple of 16, so the loop keeps the counters

// Packets of PIDs 0, 256 and 4096 in turn, each with its number in the file at byte 4.
std::string numbered_stream() {
  std::string ts;
  const int pids[] = {0, 256, 4096};
  for (uint32_t i = 0; i < kFilePackets; ++i) {
    std::string p(188, static_cast<char>(0xA5));
    const int pid = pids[i % 3];
    p[0] = 0x47;
    p[1] = static_cast<char>(pid >> 8);
    p[2] = static_cast<char>(pid & 0xFF);
    p[3] = static_cast<char>(0x10 | ((i / 3) & 0x0F));
    std::memcpy(&p[4], &i, sizeof i);
    ts += p;
  }
  return ts;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// tesmira in a fresh directory with one of the driver's builds.
struct DriverRun {
  TempDir dir;
  PortReservation port;
  Process process;

  DriverRun(const std::string& library, const std::string& ini, const std::string& script,
            const std::string& settings) {
    dir.write("tesmira.ini", "kelvane = " + library + "\nlisten_ip = 127.0.0.1\nlisten_port = " +
                                 std::to_string(port.port()) + "\nrefresh = 1000\n" + ini);
    dir.write("fake.script", "record = " + dir.file("calls.txt") + "\n" + script);
    dir.write("linuxdvb.conf", settings);
  }
  bool start() {
    return process.start({tesmira_binary()}, dir.path(),
                         {{"KELVANE_LINUXDVB_FAKE", dir.file("fake.script")},
                          {"KELVANE_LINUXDVB_CONFIG", dir.file("linuxdvb.conf")}});
  }
  std::vector<std::string> calls() const { return lines_of(dir.read("calls.txt")); }
};

TEST(LinuxDvbEndToEnd, TunesThroughASwitchStreamsTheFileAndClosesOnSigterm) {
  const std::string ts = numbered_stream();
  DriverRun run(LINUXDVB_FAKE_LIBRARY,
                "tuner = 11778000 H 27500000 3/4 1\n"
                "diseqc = HIGH_BAND HORIZONTAL POSITION_B OPTION_A\ndiseqc11 = 3\n"
                "pids = 4096 0 256\n",
                "ts_file = stream.ts\nloop = 1\nrate = 2000000\n", "lock_timeout_ms = 500\n");
  run.dir.write("stream.ts", ts);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.process.wait_for_line(kLegendLast));

  TcpClient client;
  ASSERT_TRUE(client.connect(run.port.port()));
  ASSERT_EQ(client.read_exactly(kHeader.size()), kHeader);
  // More than twice the file, so that the stream wraps round past the start below.
  const size_t wanted = 2 * ts.size() + kPacket * 100;
  const std::string got = client.read_exactly(wanted);
  ASSERT_EQ(got.size(), wanted);
  const size_t packets = got.size() / kPacket;
  for (size_t k = 0; k < packets; ++k) ASSERT_EQ(got[k * kPacket], 0x47) << "packet " << k;
  const auto number_at = [&](size_t k) {
    uint32_t n = 0;
    std::memcpy(&n, &got[k * kPacket + 4], sizeof n);
    return n;
  };
  const auto pid_at = [&](size_t k) {
    return ((got[k * kPacket + 1] & 0x1F) << 8) | static_cast<uint8_t>(got[k * kPacket + 2]);
  };
  // The filters start one after another (0, 256, 4096) and the card hands out
  // only the packets of started filters; a block the driver read before the
  // last one started may reach the client after it connected. Up to the
  // first packet of PID 4096 the stream may so lack the PIDs not started yet,
  // but keeps the file's order; from that packet on it is the file exactly.
  size_t start = 0;
  while (start < packets && pid_at(start) != 4096) ++start;
  ASSERT_LT(start, size_t{kFilePackets}) << "no packet of PID 4096";
  for (size_t k = 1; k <= start; ++k) {
    ASSERT_LT(number_at(k), kFilePackets) << "packet " << k;
    const uint32_t step = (number_at(k) + kFilePackets - number_at(k - 1)) % kFilePackets;
    EXPECT_TRUE(step >= 1 && step <= 3) << "packet " << k << " is out of the file's order";
  }
  const uint32_t first = number_at(start);
  ASSERT_LT(first, kFilePackets);
  size_t mismatch = got.size();
  for (size_t i = start * kPacket; i < got.size() && mismatch == got.size(); ++i) {
    if (got[i] != ts[(first * kPacket + i - start * kPacket) % ts.size()]) mismatch = i;
  }
  EXPECT_EQ(mismatch, got.size()) << "from packet " << start
                                  << " on, the stream differs from the file from this byte on";

  run.process.signal(SIGTERM);
  EXPECT_EQ(run.process.wait_exit(), 0);
  const std::vector<std::string> calls = run.calls();
  const std::string props = "frontend FE_SET_PROPERTY " + std::to_string(DTV_CLEAR) + "=0 " +
                            std::to_string(DTV_DELIVERY_SYSTEM) + "=" + std::to_string(SYS_DVBS) +
                            " " + std::to_string(DTV_FREQUENCY) + "=1178000";
  // The tuning: the switch commands in the program's order inside the SEC sequence.
  expect_in_order(
      calls,
      {"open /dev/dvb/adapter0/frontend0 ro", "close frontend",
       "open /dev/dvb/adapter0/frontend0 rw", "open /dev/dvb/adapter0/dvr0 ro",
       "dvr DMX_SET_BUFFER_SIZE 10485760", "frontend FE_SET_TONE off", "frontend FE_SET_VOLTAGE 18",
       "sleep 15", "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 39 F3", "sleep 15",
       "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 38 F7", "sleep 15", "frontend FE_SET_TONE on"});
  bool tuned = false;
  for (const std::string& c : calls) tuned |= c.rfind(props, 0) == 0;
  EXPECT_TRUE(tuned) << "no DVB-S tuning to IF 1178000 kHz";
  // Filters in ascending PID order, removed before the receiver is stopped.
  const std::string pes = " input=0 output=2 type=20 flags=4";
  const std::vector<std::string> tail{
      "demux1 DMX_SET_PES_FILTER pid=0" + pes,
      "demux2 DMX_SET_PES_FILTER pid=256" + pes,
      "demux3 DMX_SET_PES_FILTER pid=4096" + pes,
  };
  expect_in_order(calls, tail);
  const std::vector<std::string> closing{"demux1 DMX_STOP",
                                         "close demux1",
                                         "demux2 DMX_STOP",
                                         "close demux2",
                                         "demux3 DMX_STOP",
                                         "close demux3",
                                         "frontend FE_SET_VOLTAGE off",
                                         "close dvr",
                                         "close frontend"};
  ASSERT_GE(calls.size(), closing.size());
  EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(closing.size()), calls.end()),
            closing);
}

TEST(LinuxDvbEndToEnd, MacSectionFilterReachesTheKernelWithoutTheLengthBytes) {
  DriverRun run(LINUXDVB_FAKE_LIBRARY,
                "tuner = 11778000 V 27500000 3/4\npids = 512\nss1 = 1\n"
                "ss1_mac_filter = 112233445566\n",
                "", "");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.process.wait_for_line(kLegendLast));
  run.process.signal(SIGTERM);
  EXPECT_EQ(run.process.wait_exit(), 0);
  // Table id 3E, then section bytes 3 on: the MAC's bytes 6 and 5 at 3 and 4, 4 to 1 at 8 to 11.
  const std::string filter = std::string("demux1 DMX_SET_FILTER pid=512") +
                             " filter=3E 66 55 00 00 00 44 33 22 11 00 00 00 00 00 00" +
                             " mask=FF FF FF 00 00 00 FF FF FF FF 00 00 00 00 00 00" +
                             " timeout=0 flags=4";
  expect_in_order(run.calls(), {"demux1 DMX_SET_BUFFER_SIZE 65536", filter, "demux1 DMX_STOP",
                                "close demux1", "close dvr", "close frontend"});
}

// Serves a client a stream slower than the watchdog's threshold, so that each
// slow batch re-initialises, until the second re-initialisation; then stops
// the program with SIGTERM.
void run_until_second_reinit(DriverRun& run) {
  run.dir.write("stream.ts", numbered_stream());
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.process.wait_for_line(kLegendLast));
  TcpClient client;
  ASSERT_TRUE(client.connect(run.port.port()));
  ASSERT_TRUE(run.process.wait_for_line("Datastream lost. Reinit tuner count = 2"));
  run.process.signal(SIGTERM);
  EXPECT_EQ(run.process.wait_exit(), 0);
}

// The program's and the fake card's settings of a stream slow enough for the
// watchdog to re-initialise again and again.
constexpr const char* kSlowStreamSettings =
    "tuner = 11778000 V 27500000 3/4\npids = 8192\nmax_buffering_time = 200\n";
constexpr const char* kSlowCardSettings = "ts_file = stream.ts\nloop = 1\nrate = 2000\n";

TEST(LinuxDvbEndToEnd, ReinitialisationUnloadsAndReopensTheCard) {
  DriverRun run(LINUXDVB_FAKE_LIBRARY, kSlowStreamSettings, kSlowCardSettings, "");
  run_until_second_reinit(run);
  if (HasFatalFailure()) return;
  // Each re-initialisation closed the card and opened it again from a fresh load.
  const std::vector<std::string> calls = run.calls();
  const auto opened = std::count(calls.begin(), calls.end(), "open /dev/dvb/adapter0/frontend0 rw");
  const auto closed = std::count(calls.begin(), calls.end(), "close dvr");
  EXPECT_GE(opened, 3);
  EXPECT_GE(closed, opened - 1);
  for (const std::string& line : calls) EXPECT_EQ(line.find("not open"), std::string::npos) << line;
}

TEST(LinuxDvbEndToEnd, SingleCableBandIsSwitchedOffAtEveryStop) {
  DriverRun run(LINUXDVB_FAKE_LIBRARY, kSlowStreamSettings, kSlowCardSettings,
                "unicable = en50494\nunicable_user_band = 0\nunicable_frequency_mhz = 1210\n");
  run_until_second_reinit(run);
  if (HasFatalFailure()) return;
  // Each opening of the card takes the user band (11778 V: E0 10 5A 04 F7), and each
  // closing, the re-initialisations' and the last, gives it back before the frontend
  // is closed.
  const std::string open = "open /dev/dvb/adapter0/frontend0 rw";
  const std::string change = "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 5A 04 F7";
  const std::string off = "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 5A 00 00";
  std::vector<std::string> seen;
  for (const std::string& line : run.calls()) {
    if (line == open || line == change || line == off || line == "close dvr") {
      seen.push_back(line);
    }
  }
  ASSERT_GE(seen.size(), 12U);  // three openings at least
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], (std::vector<std::string>{open, change, off, "close dvr"})[i % 4]) << i;
  }
  EXPECT_EQ(seen.size() % 4, 0U);
}

TEST(LinuxDvbEndToEnd, ExamplesDriverSettingsTuneAndStream) {
  // DVB-S2 at `khz`, FEC 3/4; then `s2` from the pilot on.
  const auto dvbs2 = [](uint32_t khz, uint32_t symbol_rate, uint32_t modulation,
                        std::vector<std::pair<uint32_t, uint32_t>> s2) {
    std::vector<std::pair<uint32_t, uint32_t>> props{{DTV_CLEAR, 0},
                                                     {DTV_DELIVERY_SYSTEM, SYS_DVBS2},
                                                     {DTV_FREQUENCY, khz},
                                                     {DTV_SYMBOL_RATE, symbol_rate},
                                                     {DTV_INNER_FEC, FEC_3_4},
                                                     {DTV_MODULATION, modulation},
                                                     {DTV_INVERSION, INVERSION_AUTO}};
    props.insert(props.end(), s2.begin(), s2.end());
    props.emplace_back(DTV_TUNE, 0);
    return kldvb::fake::set_property_line(props);
  };
  const std::vector<std::pair<uint32_t, uint32_t>> automatic{{DTV_PILOT, PILOT_AUTO},
                                                             {DTV_ROLLOFF, ROLLOFF_AUTO}};
  // The worked-out commands and tunings (see unicable_test.cpp for the formulas).
  struct Case {
    const char* dir;
    std::vector<std::string> tuning;  // in this order
    std::vector<std::string> stop;    // the last calls
    std::string script;               // the fake card's, beyond the stream's
  } cases[] = {
      // 11778 V, high band: IF 1178. User band 2 at 1680: (1178 + 1680) / 4 = 714.5,
      // T = 715 - 350 = 365 = 16D; D1 = 2 << 5 | 1 << 2 | 1 = 45. The frontend at
      // 715 * 4 - 1178 = 1682 MHz, DVB-S2 first (modulation AUTO).
      {"unicable-lnb",
       {"frontend FE_SET_TONE off", "frontend FE_SET_VOLTAGE 13", "sleep 15",
        "frontend FE_SET_VOLTAGE 18", "sleep 15",
        "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 5A 45 6D", "sleep 15",
        "frontend FE_SET_VOLTAGE 13", dvbs2(1682000, 27500000, QAM_AUTO, automatic)},
       {"frontend FE_SET_VOLTAGE 18", "sleep 15",
        "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 5A 40 00", "sleep 15",
        "frontend FE_SET_VOLTAGE off", "close dvr", "close frontend"},
       ""},
      // 12188 H, high band: IF 1588, T = 1488 = 5D0. User band 12: D1 = 12 << 3 | 5 =
      // 65; position B, H, high: D3 = 4 | 2 | 1 = 07; PIN 201 = C9. At 1420 MHz.
      {"jess-router",
       {"frontend FE_SET_VOLTAGE 18", "frontend FE_DISEQC_SEND_MASTER_CMD 71 65 D0 07 C9",
        "frontend FE_SET_VOLTAGE 13", dvbs2(1420000, 27500000, QAM_AUTO, automatic)},
       {"frontend FE_SET_VOLTAGE 18", "sleep 15",
        "frontend FE_DISEQC_SEND_MASTER_CMD 71 60 00 00 C9", "sleep 15",
        "frontend FE_SET_VOLTAGE off", "close dvr", "close frontend"},
       ""},
      // 12606 V, high band: IF 2006 MHz, the universal LNB's tone and voltage. DVB-S2
      // 8PSK 3/4, pilot on, roll-off 20, stream 4 with gold 131070 (root 16416) packed
      // as 4 | 131070 << 8 | 1 << 26 = 100662788, and the gold code on its own.
      {"dvbs2-multistream",
       {"frontend FE_SET_TONE off", "frontend FE_SET_VOLTAGE 13", "frontend FE_SET_TONE on",
        dvbs2(2006000, 30000000, PSK_8,
              {{DTV_PILOT, PILOT_ON},
               {DTV_ROLLOFF, ROLLOFF_20},
               {DTV_STREAM_ID, 100662788},
               {DTV_SCRAMBLING_SEQUENCE_INDEX, 131070}})},
       {"frontend FE_SET_VOLTAGE off", "close dvr", "close frontend"},
       ""},
      // Stored position 5; the dish turns for 1000 status reads (10 s of the
      // driver's steps, five times the default lock_timeout_ms) before it locks.
      {"diseqc12-positioner",
       {"frontend FE_DISEQC_SEND_MASTER_CMD E0 31 6B 05"},
       {"frontend FE_SET_VOLTAGE off", "close dvr", "close frontend"},
       "lock_after_reads = 1000\n"},
  };
  for (const Case& c : cases) {
    const std::string dir = std::string(EXAMPLES_DIR) + "/" + c.dir;
    const std::string ini = read_whole_file(dir + "/tesmira.ini");
    const std::string settings = read_whole_file(dir + "/linuxdvb.conf");
    ASSERT_FALSE(ini.empty() || settings.empty()) << c.dir;
    DriverRun run(LINUXDVB_FAKE_LIBRARY, without_machine_lines(ini),
                  "ts_file = stream.ts\nloop = 1\nrate = 2000000\n" + c.script, settings);
    run.dir.write("stream.ts", numbered_stream());
    ASSERT_TRUE(run.start()) << c.dir;
    ASSERT_TRUE(run.process.wait_for_line(kLegendLast)) << c.dir;
    TcpClient client;
    ASSERT_TRUE(client.connect(run.port.port())) << c.dir;
    ASSERT_EQ(client.read_exactly(kHeader.size()), kHeader) << c.dir;
    const std::string got = client.read_exactly(kPacket * 50);
    ASSERT_EQ(got.size(), kPacket * 50) << c.dir;
    for (size_t at = 0; at < got.size(); at += kPacket) ASSERT_EQ(got[at], 0x47) << c.dir;
    run.process.signal(SIGTERM);
    EXPECT_EQ(run.process.wait_exit(), 0) << c.dir;
    const std::vector<std::string> calls = run.calls();
    expect_in_order(calls, c.tuning);
    ASSERT_GE(calls.size(), c.stop.size()) << c.dir;
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(c.stop.size()), calls.end()),
              c.stop)
        << c.dir;
    // Nothing the driver found wrong.
    for (const std::string& line : run.process.messages()) {
      EXPECT_EQ(line.find("kelvane_linuxdvb:"), std::string::npos) << c.dir << ": " << line;
    }
  }
}

TEST(LinuxDvbEndToEnd, InitialisationFailsWithoutASatelliteCard) {
  struct Case {
    const char* name;
    std::string library;
    std::string script;
    std::string settings;
    std::string reason;
  } cases[] = {
      // An adapter number no machine has, so that this holds where a card is fitted too.
      {"no adapter", LINUXDVB_LIBRARY, "", "adapter = 99\n",
       "kelvane_linuxdvb: cannot open /dev/dvb/adapter99/frontend0: No such file or directory"},
      {"terrestrial card", LINUXDVB_FAKE_LIBRARY, "systems = DVBT DVBT2\n", "",
       "kelvane_linuxdvb: /dev/dvb/adapter0/frontend0 (Fake DVB-S/S2 frontend) receives neither "
       "DVB-S nor DVB-S2 (it offers DVB-T, DVB-T2)"},
      {"bad settings", LINUXDVB_LIBRARY, "", "adapter = 1\ndemux = many\n", "kelvane_linuxdvb: "},
  };
  for (const Case& c : cases) {
    DriverRun run(c.library, "tuner = 11778000 V 27500000 3/4\npids = 256\n", c.script, c.settings);
    std::string reason = c.reason;
    if (std::string(c.name) == "bad settings") {
      reason +=
          run.dir.file("linuxdvb.conf") + ":2: demux = many: expected an integer from 0 to 255";
    }
    ASSERT_TRUE(run.start()) << c.name;
    EXPECT_EQ(run.process.wait_exit(), 1) << c.name;
    const std::vector<std::string> messages = run.process.messages();
    expect_in_order(messages, {reason, "CheckForDVB() failed.", "Initialization failed !"});
    // Start-up ends there; only the server thread, which runs on, may log after it.
    auto end = std::find(messages.rbegin(), messages.rend(), "Initialization failed !");
    ASSERT_NE(end, messages.rend()) << c.name;
    for (auto later = messages.rbegin(); later != end; ++later) {
      const bool server = later->rfind("** conf_", 0) == 0 ||
                          later->rfind("Listening on ", 0) == 0 ||
                          later->rfind("Waiting for client", 0) == 0;
      EXPECT_TRUE(server) << c.name << ": " << *later;
    }
  }
}

// Under the service manager the driver's standard error is the journal's stream as
// the program's standard output is: its failure line carries the failure's priority,
// so that the journal's failures show why the card did not start.
TEST(LinuxDvbEndToEnd, DriverFailureIsAFailureInTheJournal) {
  DriverRun run(LINUXDVB_LIBRARY, "tuner = 11778000 V 27500000 3/4\npids = 256\n", "",
                "adapter = 99\n");
  // The shell's standard output, which is also its standard error, is the program's.
  const std::string script =
      "exec 3>&2; named=$(stat -L -c %d:%i /proc/self/fd/3); "
      "JOURNAL_STREAM=$named exec \"$0\"";
  ASSERT_TRUE(run.process.start({"/bin/sh", "-c", script, tesmira_binary()}, run.dir.path(),
                                {{"KELVANE_LINUXDVB_CONFIG", run.dir.file("linuxdvb.conf")}}));
  EXPECT_EQ(run.process.wait_exit(), 1);
  const std::vector<std::string> raw = run.process.raw_lines();
  const std::string reason =
      "<3>kelvane_linuxdvb: cannot open /dev/dvb/adapter99/frontend0: No such file or directory";
  EXPECT_NE(std::find(raw.begin(), raw.end(), reason), raw.end());
  bool failed = false;
  for (const std::string& line : raw) {
    failed |=
        line.rfind("<3>", 0) == 0 && line.find("Initialization failed !") != std::string::npos;
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tesmira::e2e
