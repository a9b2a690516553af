// The driver against the fake card: what it asks of the devices, and what it hands on.
#include "linuxdvb/src/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "linuxdvb/src/report.h"
#include "linuxdvb/tests/fake_card.h"
#include "sim_run.h"

namespace kldvb {
namespace {

using tesmira::e2e::poll_until;

// What one callback has been given.
struct Captured {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> counts;
  void add(const uint8_t* data, int32_t count) {
    std::lock_guard lock(mutex);
    bytes.insert(bytes.end(), data, data + count);
    counts.push_back(count);
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
  void clear() {
    std::lock_guard lock(mutex);
    bytes.clear();
    counts.clear();
  }
};
Captured first;
Captured second;
void to_first(uint8_t* data, int32_t count) { first.add(data, count); }
void to_second(uint8_t* data, int32_t count) { second.add(data, count); }

std::vector<uint8_t> packet(int pid, uint8_t serial) {
  std::vector<uint8_t> p(188, serial);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (serial & 0x0F));
  return p;
}

// Packets whose PIDs cycle through `pids`.
std::vector<uint8_t> stream(const std::vector<int>& pids, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    auto p = packet(pids[static_cast<size_t>(i) % pids.size()], static_cast<uint8_t>(i));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::vector<uint8_t> packets_of(const std::vector<uint8_t>& ts, int pid) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    if ((((ts[at + 1] & 0x1F) << 8) | ts[at + 2]) == pid) {
      out.insert(out.end(), ts.begin() + static_cast<long>(at),
                 ts.begin() + static_cast<long>(at) + 188);
    }
  }
  return out;
}

// The kernel filter's 16 bytes as the fake records them: `head`, then zeros.
std::string filter_bytes(const std::string& head) {
  std::string out = head;
  for (size_t i = (head.size() + 1) / 3; i < DMX_FILTER_SIZE; ++i) out += " 00";
  return out;
}

Settings quick() {
  Settings s;
  s.lock_timeout_ms = 30;
  return s;
}

// The recorded calls without the status reads of lock waits.
std::vector<std::string> calls_without_status() {
  std::vector<std::string> out;
  for (auto& line : fake::calls()) {
    if (line != "frontend FE_READ_STATUS") out.push_back(line);
  }
  return out;
}

// Collects the driver's messages in place of standard error while it lives.
class Reports {
 public:
  Reports()
      : previous_(set_report_sink([this](const std::string& line) {
          std::lock_guard lock(mutex_);
          text_ += line;
        })) {}
  ~Reports() { set_report_sink(std::move(previous_)); }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  // Forgets the lines so far.
  void clear() { take(); }
  // The lines since the last take or clear.
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
  }

 private:
  std::mutex mutex_;
  std::string text_;
  ReportSink previous_;
};

// Under the service manager standard error is the journal's stream, which
// JOURNAL_STREAM names by device and inode: each line then starts with its
// priority. A variable that is missing, malformed or names anything else adds none.
TEST(DriverReports, CarryTheirPriorityWhenStandardErrorIsTheJournal) {
  struct stat err {};
  ASSERT_EQ(fstat(STDERR_FILENO, &err), 0);
  const std::string named = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino);
  const char* old = std::getenv("JOURNAL_STREAM");
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    std::optional<std::string> journal_stream;
    std::string failure;  // what stands before each kind of line
    std::string warning;
  };
  const Case cases[] = {
      {named, "<3>", "<4>"},
      {std::nullopt, "", ""},
      {std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino + 1), "", ""},
      {named + "x", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal_stream.value_or("(unset)"));
    if (c.journal_stream) {
      setenv("JOURNAL_STREAM", c.journal_stream->c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    Reports reports;
    report("cannot open /dev/dvb/adapter0/frontend0: Permission denied");
    report_warning("/dev/dvb/adapter0/dvr0: out of packet sync, 3 bytes skipped");
    EXPECT_EQ(reports.take(),
              c.failure +
                  "kelvane_linuxdvb: cannot open /dev/dvb/adapter0/frontend0: "
                  "Permission denied\n" +
                  c.warning +
                  "kelvane_linuxdvb: /dev/dvb/adapter0/dvr0: out of packet sync, 3 bytes "
                  "skipped\n");
  }
  if (kept) {
    setenv("JOURNAL_STREAM", kept->c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
}

class LinuxDvbDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    first.clear();
    second.clear();
  }
  void play(const fake::Script& script) {
    fake::reset(script);
    driver_ = std::make_unique<Driver>(settings_, fake::table());
  }
  void TearDown() override {
    if (driver_) driver_->stop();
    driver_.reset();
    EXPECT_EQ(fake::open_devices(), 0);
  }
  Reports reports_;  // outlives the driver, whose thread may report
  Settings settings_ = quick();
  std::unique_ptr<Driver> driver_;
};

TEST_F(LinuxDvbDriver, CheckWantsASatelliteFrontend) {
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in reading order
  struct Case {
    const char* name;
    bool present;
    std::vector<fe_delivery_system> systems;
    bool legacy;
    int32_t result;
    const char* message;
  } cases[] = {
      {"DVB-S and DVB-S2", true, {SYS_DVBS, SYS_DVBS2}, false, 1, ""},
      {"DVB-S2 only", true, {SYS_DVBS2}, false, 1, ""},
      {"no adapter",
       false,
       {},
       false,
       0,
       "kelvane_linuxdvb: cannot open /dev/dvb/adapter0/frontend0: No such file or directory\n"},
      {"terrestrial",
       true,
       {SYS_DVBT, SYS_DVBT2},
       false,
       0,
       "kelvane_linuxdvb: /dev/dvb/adapter0/frontend0 (Fake DVB-S/S2 frontend) receives neither "
       "DVB-S nor DVB-S2 (it offers DVB-T, DVB-T2)\n"},
      {"old kernel, satellite", true, {SYS_DVBS, SYS_DVBS2}, true, 1, ""},
      {"old kernel, cable",
       true,
       {SYS_DVBC_ANNEX_A},
       true,
       0,
       "kelvane_linuxdvb: /dev/dvb/adapter0/frontend0 (Fake DVB-S/S2 frontend) receives neither "
       "DVB-S nor DVB-S2 (it offers none)\n"},
  };
  for (const Case& c : cases) {
    fake::Script script;
    script.present = c.present;
    script.systems = c.systems;
    script.legacy = c.legacy;
    play(script);
    reports_.clear();
    EXPECT_EQ(driver_->check(), c.result) << c.name;
    EXPECT_EQ(reports_.take(), c.message) << c.name;
    EXPECT_EQ(fake::calls().front(), "open /dev/dvb/adapter0/frontend0 ro") << c.name;
    EXPECT_EQ(fake::open_devices(), 0) << c.name;
  }
}

TEST_F(LinuxDvbDriver, OtherCardFromSettings) {
  settings_.adapter = 3;
  settings_.frontend = 1;
  settings_.demux = 2;
  fake::Script script;
  script.adapter = 3;
  play(script);
  EXPECT_EQ(driver_->check(), 0);  // the fake has frontend 0 only
  EXPECT_EQ(fake::calls().front(), "open /dev/dvb/adapter3/frontend1 ro");
  EXPECT_EQ(driver_->dvr_path(), "/dev/dvb/adapter3/dvr2");
  EXPECT_EQ(driver_->demux_path(), "/dev/dvb/adapter3/demux2");
}

TEST_F(LinuxDvbDriver, StartOpensStopClosesEverything) {
  play({});
  int32_t none = 0;
  EXPECT_EQ(driver_->set_filter(256, to_first, &none), 0);  // not started
  ASSERT_EQ(driver_->start(), 1);
  EXPECT_EQ(driver_->start(), 1);  // already started: nothing more is opened
  int32_t a = 0;
  int32_t b = 0;
  ASSERT_EQ(driver_->set_filter(256, to_first, &a), 1);
  const uint8_t data[12] = {0x3E};
  const uint8_t mask[12] = {0xFF};
  ASSERT_EQ(driver_->set_section_filter(300, data, mask, 12, to_second, &b), 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(fake::open_devices(), 4);
  EXPECT_EQ(driver_->stop(), 1);
  EXPECT_EQ(fake::open_devices(), 0);
  const std::vector<std::string> want{
      "open /dev/dvb/adapter0/frontend0 rw",
      "frontend FE_GET_PROPERTY 44",
      "open /dev/dvb/adapter0/dvr0 ro",
      "dvr DMX_SET_BUFFER_SIZE 10485760",
      "open /dev/dvb/adapter0/demux0 rw",
      "demux1 DMX_SET_PES_FILTER pid=256 input=0 output=2 type=20 flags=4",
      "open /dev/dvb/adapter0/demux0 rw",
      "demux2 DMX_SET_BUFFER_SIZE 65536",
      "demux2 DMX_SET_FILTER pid=300 filter=" + filter_bytes("3E") + " mask=" + filter_bytes("FF") +
          " timeout=0 flags=4",
      "demux1 DMX_STOP",
      "close demux1",
      "demux2 DMX_STOP",
      "close demux2",
      "frontend FE_SET_VOLTAGE off",  // the LNB is not left powered
      "close dvr",
      "close frontend",
  };
  EXPECT_EQ(fake::calls(), want);
  EXPECT_EQ(driver_->stop(), 1);  // stopping a stopped receiver is no fault
}

TEST_F(LinuxDvbDriver, DiseqcGoesOutWithTheTuningInOrder) {
  settings_.pause_after_voltage_ms = 15;
  settings_.pause_after_command_ms = 16;
  settings_.pause_after_burst_ms = 17;
  play({});
  ASSERT_EQ(driver_->start(), 1);
  const size_t started = fake::calls().size();
  uint8_t position[4] = {0xE0, 0x31, 0x6B, 0x0A};
  ASSERT_EQ(driver_->diseqc_command(position, 4), 1);
  ASSERT_EQ(driver_->diseqc(2, 0xF6), 1);
  ASSERT_EQ(driver_->diseqc(1, 1), 1);
  EXPECT_EQ(fake::calls().size(), started);  // nothing before the channel command
  ASSERT_EQ(driver_->channel({11778000, 27500000, 0, 3, 9750000, 10600000, 11700000, 1}), 1);
  std::vector<std::string> tuning = calls_without_status();
  tuning.erase(tuning.begin(), tuning.begin() + static_cast<long>(started));
  const std::string props = "frontend FE_SET_PROPERTY " + std::to_string(DTV_CLEAR) + "=0 " +
                            std::to_string(DTV_DELIVERY_SYSTEM) + "=" + std::to_string(SYS_DVBS) +
                            " " + std::to_string(DTV_FREQUENCY) + "=1178000 " +
                            std::to_string(DTV_SYMBOL_RATE) + "=27500000 " +
                            std::to_string(DTV_INNER_FEC) + "=" + std::to_string(FEC_3_4) + " " +
                            std::to_string(DTV_MODULATION) + "=" + std::to_string(QPSK) + " " +
                            std::to_string(DTV_INVERSION) + "=" + std::to_string(INVERSION_AUTO) +
                            " " + std::to_string(DTV_TUNE) + "=0";
  const std::vector<std::string> sequence{
      "frontend FE_SET_TONE off",
      "frontend FE_SET_VOLTAGE 18",
      "sleep 15",
      "frontend FE_DISEQC_SEND_MASTER_CMD E0 31 6B 0A",
      "sleep 16",
      "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 38 F6",
      "sleep 16",
      "frontend FE_DISEQC_SEND_BURST B",
      "sleep 17",
      "frontend FE_SET_TONE on",
      props,
  };
  EXPECT_EQ(tuning, sequence);

  // A re-tune without new commands sends the same ones again.
  fake::reset({});
  driver_ = std::make_unique<Driver>(settings_, fake::table());
  ASSERT_EQ(driver_->start(), 1);
  ASSERT_EQ(driver_->diseqc(1, 0), 1);
  const Channel low_v{10714000, 22000000, 1, 0, 9750000, 10600000, 11700000, 1};
  ASSERT_EQ(driver_->channel(low_v), 1);
  ASSERT_EQ(driver_->channel(low_v), 1);
  EXPECT_EQ(fake::calls_starting("frontend FE_DISEQC_SEND_BURST"),
            (std::vector<std::string>{"frontend FE_DISEQC_SEND_BURST A",
                                      "frontend FE_DISEQC_SEND_BURST A"}));
  // New commands after a tuning replace the old ones.
  ASSERT_EQ(driver_->diseqc(2, 0xF0), 1);
  ASSERT_EQ(driver_->channel(low_v), 1);
  EXPECT_EQ(fake::calls_starting("frontend FE_DISEQC_SEND_BURST").size(), 2U);
  EXPECT_EQ(fake::calls_starting("frontend FE_DISEQC_SEND_MASTER_CMD"),
            std::vector<std::string>{"frontend FE_DISEQC_SEND_MASTER_CMD E0 10 38 F0"});
  EXPECT_EQ(fake::calls_starting("frontend FE_SET_VOLTAGE"),
            std::vector<std::string>(3, "frontend FE_SET_VOLTAGE 13"));
  EXPECT_EQ(fake::calls_starting("frontend FE_SET_TONE on").size(), 0U);
}

// The calls after the first `from`.
std::vector<std::string> calls_after(size_t from) {
  std::vector<std::string> all = calls_without_status();
  all.erase(all.begin(), all.begin() + static_cast<long>(std::min(from, all.size())));
  return all;
}

TEST_F(LinuxDvbDriver, SingleCableChannelChangeAndSwitchOffAtStop) {
  settings_.pause_after_voltage_ms = 15;
  settings_.pause_after_command_ms = 16;
  const UnicableSettings one{UnicableStandard::en50494, 0, 1210, 0, std::nullopt};
  const UnicableSettings two{UnicableStandard::en50607, 31, 2100, 63, 0xFF};
  using Calls = std::vector<std::string>;
  // 11778 V with a universal LNB: high band, IF 1178 MHz (the command bytes are worked
  // out in unicable_test.cpp). DVB-S2 8PSK at the user band's frequency.
  const auto tuned = [](uint32_t khz) {
    return fake::set_property_line({{DTV_CLEAR, 0},
                                    {DTV_DELIVERY_SYSTEM, SYS_DVBS2},
                                    {DTV_FREQUENCY, khz},
                                    {DTV_SYMBOL_RATE, 27500000},
                                    {DTV_INNER_FEC, FEC_3_4},
                                    {DTV_MODULATION, PSK_8},
                                    {DTV_INVERSION, INVERSION_AUTO},
                                    {DTV_PILOT, PILOT_AUTO},
                                    {DTV_ROLLOFF, ROLLOFF_AUTO},
                                    {DTV_TUNE, 0}});
  };
  const auto change = [](const std::string& bytes) {
    return Calls{"frontend FE_SET_VOLTAGE 13",
                 "sleep 15",
                 "frontend FE_SET_VOLTAGE 18",
                 "sleep 15",
                 "frontend FE_DISEQC_SEND_MASTER_CMD " + bytes,
                 "sleep 16",
                 "frontend FE_SET_VOLTAGE 13"};
  };
  const auto with = [](Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Calls close{"close dvr", "close frontend"};
  struct Case {
    const char* name;
    UnicableSettings unicable;
    bool high_voltage, keep_power;
    Calls tuning, stop;
  } cases[] = {
      {"unicable I, user band 0", one, false, false,
       with(with({"frontend FE_SET_TONE off"}, change("E0 10 5A 04 F7")), {tuned(1210000)}),
       with({"frontend FE_SET_VOLTAGE 18", "sleep 15",
             "frontend FE_DISEQC_SEND_MASTER_CMD E0 10 5A 00 00", "sleep 16",
             "frontend FE_SET_VOLTAGE off"},
            close)},
      // IF 1178: T = 1078 = 436; D1 = 31 << 3 | 4 = FC; D3 = 63 << 2 | high = FD.
      {"JESS, user band 31, position 63, PIN, high voltage, power kept", two, true, true,
       with(with({"frontend FE_SET_TONE off", "frontend FE_ENABLE_HIGH_LNB_VOLTAGE 1"},
                 change("71 FC 36 FD FF")),
            {tuned(2100000)}),
       with({"frontend FE_SET_VOLTAGE 18", "sleep 15",
             "frontend FE_DISEQC_SEND_MASTER_CMD 71 F8 00 00 FF", "sleep 16",
             "frontend FE_SET_VOLTAGE 13"},
            close)},
  };
  for (const Case& c : cases) {
    settings_.unicable = c.unicable;
    settings_.high_lnb_voltage = c.high_voltage;
    settings_.keep_lnb_power = c.keep_power;
    play({});
    ASSERT_EQ(driver_->start(), 1) << c.name;
    const size_t started = calls_without_status().size();
    reports_.clear();
    ASSERT_EQ(driver_->channel({11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 2}), 1)
        << c.name;
    EXPECT_EQ(calls_after(started), c.tuning) << c.name;
    const size_t tuned_at = calls_without_status().size();
    ASSERT_EQ(driver_->stop(), 1) << c.name;
    EXPECT_EQ(calls_after(tuned_at), c.stop) << c.name;
    EXPECT_EQ(reports_.take(), "") << c.name;
  }
  // Without a lock, the message names the user band the frontend was tuned to.
  settings_.unicable = one;
  fake::Script no_lock;
  no_lock.locks = {};
  play(no_lock);
  ASSERT_EQ(driver_->start(), 1);
  EXPECT_EQ(driver_->channel({11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 2}), 0);
  EXPECT_EQ(reports_.take(),
            "kelvane_linuxdvb: SetChannel: no lock on 11778000 kHz (IF 1178000 kHz, user band 0 "
            "at 1210000 kHz) with DVB-S2 within 30 ms\n");
}

TEST_F(LinuxDvbDriver, SingleCableSendsNothingItCannotStandBy) {
  settings_.unicable = {UnicableStandard::en50607, 4, 1210, 0, std::nullopt};
  play({});
  ASSERT_EQ(driver_->start(), 1);
  const size_t started = fake::calls().size();
  reports_.clear();
  // Switch commands and bursts would reach every receiver on the cable.
  uint8_t position[4] = {0xE0, 0x31, 0x6B, 0x0A};
  EXPECT_EQ(driver_->diseqc(1, 1), 0);
  EXPECT_EQ(driver_->diseqc_command(position, 4), 0);
  // 12750 on a single 10600 oscillator: IF 2150 MHz, tuning word 2050 (over 2047).
  EXPECT_EQ(driver_->channel({12750000, 27500000, 0, 0, 10600000, 0, 0, 0}), 0);
  // A bad FEC is found before anything goes to the LNB.
  EXPECT_EQ(driver_->channel({11778000, 27500000, 0, 12, 9750000, 10600000, 11700000, 0}), 0);
  EXPECT_EQ(reports_.take(),
            "kelvane_linuxdvb: SendDiSEqC: not sent: the LNB is on a single cable (unicable = "
            "en50607), where the position is the setting unicable_position\n"
            "kelvane_linuxdvb: SendDiseqCmd: not sent: the LNB is on a single cable (unicable = "
            "en50607), where the position is the setting unicable_position\n"
            "kelvane_linuxdvb: SetChannel: the transponder at IF 2150000 kHz does not fit user "
            "band 4 at 1210 MHz (unicable = en50607): its tuning word 2050 is outside 10 to "
            "2047\n"
            "kelvane_linuxdvb: SetChannel: FEC 12 is outside 0 to 9\n");
  EXPECT_EQ(fake::calls().size(), started);
  // The band was never taken: nothing to switch off, only the LNB's supply.
  ASSERT_EQ(driver_->stop(), 1);
  EXPECT_EQ(calls_after(started), (std::vector<std::string>{"frontend FE_SET_VOLTAGE off",
                                                            "close dvr", "close frontend"}));
}

TEST_F(LinuxDvbDriver, MultistreamTunesDvbs2Only) {
  settings_.dvbs2.stream_id = 7;
  settings_.dvbs2.pls_gold = 131070;
  settings_.dvbs2.rolloff = ROLLOFF_20;
  settings_.dvbs2.pilot = PILOT_OFF;
  // QPSK, which alone would be DVB-S: a multistream transponder is DVB-S2's.
  const Channel qpsk{11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 1};
  play({});
  ASSERT_EQ(driver_->start(), 1);
  ASSERT_EQ(driver_->channel(qpsk), 1);
  EXPECT_EQ(fake::calls_starting("frontend FE_SET_PROPERTY"),
            std::vector<std::string>{
                fake::set_property_line({{DTV_CLEAR, 0},
                                         {DTV_DELIVERY_SYSTEM, SYS_DVBS2},
                                         {DTV_FREQUENCY, 1178000},
                                         {DTV_SYMBOL_RATE, 27500000},
                                         {DTV_INNER_FEC, FEC_3_4},
                                         {DTV_MODULATION, QPSK},
                                         {DTV_INVERSION, INVERSION_AUTO},
                                         {DTV_PILOT, PILOT_OFF},
                                         {DTV_ROLLOFF, ROLLOFF_20},
                                         {DTV_STREAM_ID, 7 | (131070U << 8) | (1U << 26)},
                                         {DTV_SCRAMBLING_SEQUENCE_INDEX, 131070},
                                         {DTV_TUNE, 0}})});
  driver_->stop();
  fake::Script dvbs_card;
  dvbs_card.systems = {SYS_DVBS};
  play(dvbs_card);
  ASSERT_EQ(driver_->start(), 1);
  reports_.clear();
  EXPECT_EQ(driver_->channel(qpsk), 0);
  EXPECT_EQ(reports_.take(),
            "kelvane_linuxdvb: SetChannel: stream_id and the PLS need DVB-S2, which "
            "/dev/dvb/adapter0/frontend0 does not offer (it offers DVB-S)\n");
  EXPECT_TRUE(fake::calls_starting("frontend FE_SET_PROPERTY").empty());
}

TEST_F(LinuxDvbDriver, LockWaitAndDeliverySystemFallback) {
  struct Case {
    const char* name;
    std::vector<fe_delivery_system> systems;
    std::vector<fe_delivery_system> locks;
    int lock_after_reads;
    int32_t modulation;
    int32_t result;
    std::vector<uint32_t> tried;
    size_t sleeps;
    const char* message;
  } cases[] = {
      {"locks at once", {SYS_DVBS, SYS_DVBS2}, {SYS_DVBS2}, 0, 2, 1, {SYS_DVBS2}, 0, ""},
      {"locks on the third read", {SYS_DVBS, SYS_DVBS2}, {SYS_DVBS}, 2, 1, 1, {SYS_DVBS}, 2, ""},
      {"AUTO falls back to DVB-S",
       {SYS_DVBS, SYS_DVBS2},
       {SYS_DVBS},
       0,
       0,
       1,
       {SYS_DVBS2, SYS_DVBS},
       3,
       ""},
      {"AUTO on a DVB-S card", {SYS_DVBS}, {SYS_DVBS}, 0, 0, 1, {SYS_DVBS}, 0, ""},
      {"no lock",
       {SYS_DVBS, SYS_DVBS2},
       {},
       0,
       0,
       0,
       {SYS_DVBS2, SYS_DVBS},
       6,
       "kelvane_linuxdvb: SetChannel: no lock on 11778000 kHz (IF 1178000 kHz) with DVB-S2 and "
       "DVB-S within 30 ms\n"},
      {"8PSK on a DVB-S card",
       {SYS_DVBS},
       {SYS_DVBS},
       0,
       2,
       0,
       {},
       0,
       "kelvane_linuxdvb: SetChannel: modulation 2 needs a delivery system that "
       "/dev/dvb/adapter0/frontend0 does not offer (it offers DVB-S)\n"},
  };
  for (const Case& c : cases) {
    fake::Script script;
    script.systems = c.systems;
    script.locks = c.locks;
    script.lock_after_reads = c.lock_after_reads;
    play(script);
    ASSERT_EQ(driver_->start(), 1) << c.name;
    reports_.clear();
    EXPECT_EQ(
        driver_->channel({11778000, 27500000, 1, 0, 9750000, 10600000, 11700000, c.modulation}),
        c.result)
        << c.name;
    EXPECT_EQ(reports_.take(), c.message) << c.name;
    std::vector<uint32_t> tried;
    for (const std::string& line : fake::calls_starting("frontend FE_SET_PROPERTY")) {
      const std::string key = " " + std::to_string(DTV_DELIVERY_SYSTEM) + "=";
      tried.push_back(static_cast<uint32_t>(std::stoul(line.substr(line.find(key) + key.size()))));
    }
    EXPECT_EQ(tried, c.tried) << c.name;
    EXPECT_EQ(fake::calls_starting("sleep 10").size(), c.sleeps) << c.name;
    driver_->stop();
  }
}

TEST_F(LinuxDvbDriver, RefusedSecCallsFailTheTuningOnlyForDiseqc) {
  struct Case {
    unsigned long refused;
    const char* name;
    int32_t result;
  } cases[] = {
      {FE_SET_TONE, "FE_SET_TONE", 1},
      {FE_SET_VOLTAGE, "FE_SET_VOLTAGE", 1},
      {FE_DISEQC_SEND_MASTER_CMD, "FE_DISEQC_SEND_MASTER_CMD", 0},
      {FE_DISEQC_SEND_BURST, "FE_DISEQC_SEND_BURST", 0},
  };
  for (const Case& c : cases) {
    fake::Script script;
    script.refuse = {c.refused};
    play(script);
    ASSERT_EQ(driver_->start(), 1);
    ASSERT_EQ(driver_->diseqc(2, 0xF0), 1);
    ASSERT_EQ(driver_->diseqc(1, 0), 1);
    reports_.clear();
    EXPECT_EQ(driver_->channel({10714000, 22000000, 1, 0, 9750000, 10600000, 11700000, 1}),
              c.result)
        << c.name;
    std::string line = "kelvane_linuxdvb: /dev/dvb/adapter0/frontend0: ";
    line += c.name;
    // A refused command is named with its bytes.
    if (c.refused == FE_DISEQC_SEND_MASTER_CMD) line += " E0 10 38 F0";
    line += ": Operation not supported";
    if (c.result == 1) line += "; tuning on";
    line += "\n";
    // The tone is switched twice (off before the DiSEqC, then the band's), so reported twice.
    const std::string want = c.refused == FE_SET_TONE ? line + line : line;
    EXPECT_EQ(reports_.take(), want) << c.name;
    // A refused DiSEqC call sends no tuning.
    EXPECT_EQ(fake::calls_starting("frontend FE_SET_PROPERTY").size(),
              static_cast<size_t>(c.result))
        << c.name;
    driver_->stop();
  }
}

TEST_F(LinuxDvbDriver, BadChannelValuesFailWithTheirReason) {
  play({});
  ASSERT_EQ(driver_->start(), 1);
  reports_.clear();
  EXPECT_EQ(driver_->channel({11778000, 27500000, 1, 12, 9750000, 10600000, 11700000, 1}), 0);
  EXPECT_EQ(driver_->diseqc(7, 0), 0);
  uint8_t cmd[8] = {};
  EXPECT_EQ(driver_->diseqc_command(cmd, 8), 0);
  EXPECT_EQ(reports_.take(),
            "kelvane_linuxdvb: SetChannel: FEC 12 is outside 0 to 9\n"
            "kelvane_linuxdvb: SendDiSEqC(7, 0): expected mode 1 with data 0 or 1, or mode 2\n"
            "kelvane_linuxdvb: SendDiseqCmd: a command has 3 to 6 bytes, got 8\n");
}

TEST_F(LinuxDvbDriver, WholePacketsOfEachFilterInStreamOrder) {
  fake::Script script;
  script.ts = stream({0, 256, 257, 256, 8191}, 500);
  script.hold = true;  // until both filters are in place
  play(script);
  ASSERT_EQ(driver_->start(), 1);
  int32_t a = 0;
  int32_t all = 0;
  ASSERT_EQ(driver_->set_filter(256, to_first, &a), 1);
  ASSERT_EQ(driver_->set_filter(8192, to_second, &all), 1);
  fake::release();
  ASSERT_TRUE(poll_until([&] { return second.size() >= script.ts.size(); }));
  ASSERT_TRUE(poll_until([&] { return first.size() >= packets_of(script.ts, 256).size(); }));
  driver_->stop();
  EXPECT_EQ(second.bytes, script.ts);
  EXPECT_EQ(first.bytes, packets_of(script.ts, 256));
  for (int32_t n : first.counts) EXPECT_EQ(n % 188, 0);
  for (int32_t n : second.counts) EXPECT_EQ(n % 188, 0);
}

TEST_F(LinuxDvbDriver, NoCallbackAfterDelFilter) {
  fake::Script script;
  script.ts = stream({256, 257}, 64);
  script.loop = true;
  play(script);
  ASSERT_EQ(driver_->start(), 1);
  int32_t a = 0;
  int32_t b = 0;
  ASSERT_EQ(driver_->set_filter(256, to_first, &a), 1);
  ASSERT_EQ(driver_->set_filter(257, to_second, &b), 1);
  ASSERT_TRUE(poll_until([&] { return first.size() > 100000 && second.size() > 100000; }));
  ASSERT_EQ(driver_->del_filter(a), 1);
  const size_t after = first.size();
  const size_t other = second.size();
  ASSERT_TRUE(poll_until([&] { return second.size() > other + 200000; }));
  EXPECT_EQ(first.size(), after);
  EXPECT_EQ(fake::calls_starting("demux1"),
            (std::vector<std::string>{
                "demux1 DMX_SET_PES_FILTER pid=256 input=0 output=2 type=20 flags=4",
                "demux1 DMX_STOP"}));
  EXPECT_EQ(fake::calls_starting("close demux1").size(), 1U);
  reports_.clear();
  EXPECT_EQ(driver_->del_filter(a), 0);
  EXPECT_EQ(reports_.take(),
            "kelvane_linuxdvb: DelFilter(" + std::to_string(a) + "): no such filter\n");
  ASSERT_EQ(driver_->stop(), 1);
  // The delivery thread was joined before the devices were closed: nothing touched them after.
  for (const std::string& line : fake::calls()) {
    EXPECT_EQ(line.find("not open"), std::string::npos) << line;
  }
}

TEST_F(LinuxDvbDriver, OverflowIsCountedReportedAndTheStreamGoesOn) {
  fake::Script script;
  script.ts = stream({256}, 60);
  script.overflow_at = {int64_t{188} * 10, int64_t{188} * 30};
  play(script);
  ASSERT_EQ(driver_->start(), 1);
  reports_.clear();
  int32_t a = 0;
  ASSERT_EQ(driver_->set_filter(256, to_first, &a), 1);
  ASSERT_TRUE(poll_until([&] { return first.size() >= script.ts.size(); }));
  driver_->stop();
  EXPECT_EQ(reports_.take(),
            "kelvane_linuxdvb: /dev/dvb/adapter0/dvr0: overflow, the kernel's buffer was full and "
            "data was lost (1 overflow so far)\n"
            "kelvane_linuxdvb: /dev/dvb/adapter0/dvr0: overflow, the kernel's buffer was full and "
            "data was lost (2 overflows so far)\n");
  EXPECT_EQ(driver_->overflows(), 2U);
  EXPECT_EQ(first.bytes, script.ts);
  // Consecutive packets for one callback go in one call per read.
  EXPECT_EQ(first.counts, (std::vector<int32_t>{188 * 10, 188 * 20, 188 * 30}));
}

TEST_F(LinuxDvbDriver, CardThatHasGoneIsReportedOnceAndPolledAtAPace) {
  fake::Script script;
  script.dvr_error = ENODEV;
  play(script);
  reports_.clear();
  ASSERT_EQ(driver_->start(), 1);
  // Every poll reports the dvr at once; between two, the thread pauses.
  ASSERT_TRUE(poll_until([] { return fake::calls_starting("sleep 100").size() >= 3; }));
  driver_->stop();
  EXPECT_EQ(reports_.take(), "kelvane_linuxdvb: /dev/dvb/adapter0/dvr0: read: No such device\n");
}

TEST_F(LinuxDvbDriver, RegainsPacketSync) {
  fake::Script script;
  const std::vector<uint8_t> good = stream({256}, 3);
  // A false sync byte among the junk: no packet starts 188 bytes after it.
  script.ts = {0x00, 0x47, 0x12, 0x34, 0x56};
  script.ts.insert(script.ts.end(), good.begin(), good.end());
  script.kernel_filtering = false;
  play(script);
  ASSERT_EQ(driver_->start(), 1);
  reports_.clear();
  int32_t a = 0;
  ASSERT_EQ(driver_->set_filter(8192, to_first, &a), 1);
  ASSERT_TRUE(poll_until([&] { return first.size() >= good.size(); }));
  driver_->stop();
  EXPECT_EQ(first.bytes, good);
  EXPECT_EQ(reports_.take(),
            "kelvane_linuxdvb: /dev/dvb/adapter0/dvr0: out of packet sync, 5 bytes skipped\n");
}

TEST_F(LinuxDvbDriver, SectionFilterHandsOnWholeMatchingSections) {
  play({});
  ASSERT_EQ(driver_->start(), 1);
  // Table id and the length bytes' top nibble, which only the driver can compare.
  const uint8_t data[12] = {0x3E, 0xB0, 0, 0x66, 0x55, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  const uint8_t mask[12] = {0xFF, 0xF0, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  int32_t a = 0;
  ASSERT_EQ(driver_->set_section_filter(0x200, data, mask, 12, to_first, &a), 1);
  EXPECT_EQ(fake::calls_starting("demux1 DMX_SET_FILTER"),
            std::vector<std::string>{
                "demux1 DMX_SET_FILTER pid=512 filter=3E 66 55 00 00 00 44 33 22 11 00 00 00 00 00 "
                "00 mask=FF FF FF 00 00 00 FF FF FF FF 00 00 00 00 00 00 timeout=0 flags=4"});
  std::vector<uint8_t> wrong_length_bits{0x3E, 0x30, 0x09, 0x66, 0x55, 0,
                                         0,    0,    0x44, 0x33, 0x22, 0x11};
  std::vector<uint8_t> section{0x3E, 0xB0, 0x0A, 0x66, 0x55, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x99};
  fake::queue_section(0x200, wrong_length_bits);
  fake::queue_section(0x200, section);
  ASSERT_TRUE(poll_until([&] { return first.size() >= section.size(); }));
  EXPECT_EQ(first.bytes, section);
  EXPECT_EQ(first.counts, std::vector<int32_t>{13});
  // Removal stops the filter at once; its device is closed by the delivery thread.
  ASSERT_EQ(driver_->del_filter(a), 1);
  fake::queue_section(0x200, section);
  ASSERT_TRUE(poll_until([] { return fake::open_devices() == 2; }));
  EXPECT_EQ(first.size(), section.size());
  reports_.clear();
  EXPECT_EQ(driver_->set_section_filter(8192, data, mask, 12, to_first, &a), 0);
  EXPECT_EQ(driver_->set_section_filter(1, data, mask, 19, to_first, &a), 0);
  EXPECT_EQ(
      reports_.take(),
      "kelvane_linuxdvb: SetBitFilter(pid=8192): expected a PID from 0 to 8191, a callback "
      "and a filter number\n"
      "kelvane_linuxdvb: SetBitFilter(pid=1): a section match covers 0 to 18 bytes, got 19\n");
}

TEST_F(LinuxDvbDriver, SignalFromStatisticsOrLegacyReadings) {
  constexpr auto kNone = FE_SCALE_NOT_AVAILABLE;
  constexpr auto kDb = FE_SCALE_DECIBEL;
  struct Frontend {
    bool legacy;
    fecap_scale_params strength, cnr;
    std::vector<unsigned long> refuse;
    bool locks;
  };
  struct SnrBer {
    float snr, ber;
  };
  struct Case {
    const char* name;
    Frontend frontend;
    // GetSignal's level and quality, -1 -1 when it fails; Statistic's words, none when
    // it fails; GetSignalEx's figures, none when it fails.
    int32_t level, quality;
    std::vector<int32_t> words;
    std::optional<SnrBer> snr_ber;
  } cases[] = {
      // -45 dBm is 68 %, 9 dB CNR 60 %; 10 errors in 10^6 bits.
      {"statistics", {false, kDb, kDb, {}, true}, 68, 60, {31, 60, 900, 68, 10000}, {{9, 1e-5F}}},
      // Relative 32768 is 50 %, 16384 25 % or 3.75 dB; the legacy count as it is.
      {"legacy", {true, kDb, kDb, {}, true}, 50, 25, {31, 25, 375, 50, 7}, {{3.75F, 7}}},
      // Without lock a frontend often has a strength but no CNR, and one with only the
      // newer statistics refuses the legacy SNR: the level is still reported.
      {"strength, no CNR, no lock",
       {false, kDb, kNone, {FE_READ_SNR}, false},
       68,
       0,
       {0, 0, 0, 68, 10000},
       std::nullopt},
      {"CNR, no strength",
       {false, kNone, kDb, {FE_READ_SIGNAL_STRENGTH}, true},
       0,
       60,
       {31, 60, 900, 0, 10000},
       {{9, 1e-5F}}},
      {"no figure",
       {false, kNone, kNone, {FE_READ_SIGNAL_STRENGTH, FE_READ_SNR}, true},
       -1,
       -1,
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    fake::Script script;
    script.legacy = c.frontend.legacy;
    script.strength_scale = c.frontend.strength;
    script.cnr_scale = c.frontend.cnr;
    script.refuse = c.frontend.refuse;
    if (!c.frontend.locks) script.locks = {};
    play(script);
    ASSERT_EQ(driver_->start(), 1);
    EXPECT_EQ(driver_->channel({11778000, 27500000, 1, 0, 9750000, 10600000, 11700000, 1}),
              c.frontend.locks ? 1 : 0)
        << c.name;
    int32_t level = -1;
    int32_t quality = -1;
    EXPECT_EQ(driver_->signal(&level, &quality), c.level >= 0 ? 1 : 0) << c.name;
    EXPECT_EQ(level, c.level) << c.name;
    EXPECT_EQ(quality, c.quality) << c.name;
    std::vector<int32_t> words(5, -1);
    EXPECT_EQ(driver_->statistic(words.data()), c.words.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(words, c.words.empty() ? std::vector<int32_t>(5, -1) : c.words) << c.name;
    float snr = -1;
    float ber = -1;
    EXPECT_EQ(driver_->signal_ex(&snr, &ber), c.snr_ber ? 1 : 0) << c.name;
    const SnrBer unchanged{-1, -1};
    EXPECT_NEAR(snr, c.snr_ber.value_or(unchanged).snr, 1e-3) << c.name;
    EXPECT_NEAR(ber, c.snr_ber.value_or(unchanged).ber, 1e-9) << c.name;
    driver_->stop();
  }
}

TEST_F(LinuxDvbDriver, SettingsFaultMakesEveryEntryFail) {
  fake::reset({});
  driver_ = std::make_unique<Driver>("c.conf:1: unknown key \"x\"", fake::table());
  reports_.clear();
  EXPECT_EQ(driver_->check(), 0);
  EXPECT_EQ(driver_->start(), 0);
  EXPECT_EQ(driver_->stop(), 0);
  EXPECT_EQ(reports_.take(), "kelvane_linuxdvb: c.conf:1: unknown key \"x\"\n");
  EXPECT_TRUE(fake::calls().empty());
}

}  // namespace
}  // namespace kldvb
