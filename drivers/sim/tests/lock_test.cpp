// The lock rule: DiSEqC reachability, the band and IF from the LNB values, the match
// tolerances, and what a card without a lock reports.
#include <sstream>

#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

struct Command {
  int32_t frequency, symbol_rate, polarisation, fec, lnb_low, lnb_high, lnb_switch, modulation;
};
constexpr Command kDefault{11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 0};

Command with(Command c, int32_t Command::*field, int32_t value) {
  c.*field = value;
  return c;
}

struct LockCase {
  const char* name;
  std::optional<std::string> config;  // none: the default sky
  std::vector<std::string> diseqc;    // "2 244" for SendDiSEqC, "E0 10 39 F3" for SendDiseqCmd
  Command command;
  bool locks;
};

const char* const kSwitched = R"(
[transponder]
frequency = 12515000
polarisation = H
symbol_rate = 22000000
fec = 5/6
modulation = 8PSK
position = B
option = A
port = 3
slot = 10
)";
constexpr Command kSwitchedCommand{12515000, 22000000, 0, 5, 9750000, 10600000, 11700000, 2};
const std::vector<std::string> kAllSwitches{"2 244", "E0 10 39 F3", "E0 31 6B 0A"};

const char* const kLowBand = R"(
[transponder]
frequency = 10900000
polarisation = L
symbol_rate = 27500000
)";

const std::vector<LockCase> kLockCases{
    {"default sky, default command", std::nullopt, {}, kDefault, true},
    {"default sky, any switch state", std::nullopt, {"2 255", "E0 10 39 F7"}, kDefault, true},
    {"wrong polarisation", std::nullopt, {}, with(kDefault, &Command::polarisation, 0), false},
    {"frequency 4 MHz off", std::nullopt, {}, with(kDefault, &Command::frequency, 11782000), true},
    {"frequency 6 MHz off", std::nullopt, {}, with(kDefault, &Command::frequency, 11784000), false},
    {"symbol rate 0.9% off",
     std::nullopt,
     {},
     with(kDefault, &Command::symbol_rate, 27747500),
     true},
    {"symbol rate 2% off",
     std::nullopt,
     {},
     with(kDefault, &Command::symbol_rate, 28050000),
     false},
    {"FEC auto", std::nullopt, {}, with(kDefault, &Command::fec, 0), true},
    {"FEC 2/3", std::nullopt, {}, with(kDefault, &Command::fec, 2), false},
    {"modulation QPSK", std::nullopt, {}, with(kDefault, &Command::modulation, 1), true},
    {"modulation 8PSK", std::nullopt, {}, with(kDefault, &Command::modulation, 2), false},
    {"wrong high oscillator",
     std::nullopt,
     {},
     with(kDefault, &Command::lnb_high, 10700000),
     false},
    {"switch above the frequency: low band",
     std::nullopt,
     {},
     with(kDefault, &Command::lnb_switch, 11800000),
     false},
    {"low band transponder",
     kLowBand,
     {},
     {10900000, 27500000, 0, 0, 9750000, 10600000, 11700000, 0},
     true},
    {"low band transponder, wrong low oscillator",
     kLowBand,
     {},
     {10900000, 27500000, 0, 0, 9755001, 10600000, 11700000, 0},
     false},
    {"all switches set", kSwitched, kAllSwitches, kSwitchedCommand, true},
    {"no DiSEqC", kSwitched, {}, kSwitchedCommand, false},
    {"position A", kSwitched, {"2 240", "E0 10 39 F3", "E0 31 6B 0A"}, kSwitchedCommand, false},
    {"option B", kSwitched, {"2 252", "E0 10 39 F3", "E0 31 6B 0A"}, kSwitchedCommand, false},
    {"tone burst B, option never set",
     kSwitched,
     {"1 1", "E0 10 39 F3", "E0 31 6B 0A"},
     kSwitchedCommand,
     false},
    {"committed switch by raw command",
     kSwitched,
     {"E0 10 38 F4", "E0 10 39 F3", "E0 31 6B 0A"},
     kSwitchedCommand,
     true},
    {"wrong port", kSwitched, {"2 244", "E0 10 39 F2", "E0 31 6B 0A"}, kSwitchedCommand, false},
    {"wrong slot", kSwitched, {"2 244", "E0 10 39 F3", "E0 31 6B 0B"}, kSwitchedCommand, false},
    {"the last command counts",
     kSwitched,
     {"2 240", "E0 10 39 F1", "E0 31 6B 01", "2 244", "E0 10 39 F3", "E0 31 6B 0A"},
     kSwitchedCommand,
     true},
};

void send_diseqc(const Api& api, const std::string& step) {
  std::istringstream in(step);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() == 2) {
    ASSERT_EQ(api.SendDiSEqC(std::stoi(words[0]), std::stoi(words[1])), 1) << step;
    return;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(words.size());
  for (const auto& w : words) bytes.push_back(static_cast<uint8_t>(std::stoi(w, nullptr, 16)));
  ASSERT_EQ(api.SendDiseqCmd(bytes.data(), static_cast<int32_t>(bytes.size())), 1) << step;
}

int32_t send_channel(const Api& api, const Command& c) {
  if (c.modulation == 0) {
    return api.SetChannel(c.frequency, c.symbol_rate, c.polarisation, c.fec, c.lnb_low, c.lnb_high,
                          c.lnb_switch);
  }
  return api.SetChannelEx(c.frequency, c.symbol_rate, c.polarisation, c.fec, c.lnb_low, c.lnb_high,
                          c.lnb_switch, c.modulation);
}

bool locked(const Api& api) {
  int32_t words[5] = {};
  return api.Statistic(words) == 1 && words[0] == 1;
}

TEST(LockRule, LocksOnlyAReachableMatchingTransponder) {
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(c.name);
    SimLibrary sim(c.config);
    const Api& api = sim.api();
    ASSERT_EQ(api.StartDVB(), 1);
    for (const auto& step : c.diseqc) send_diseqc(api, step);
    EXPECT_EQ(send_channel(api, c.command), 1) << "the command itself is accepted";
    EXPECT_EQ(locked(api), c.locks);
  }
}

TEST(LockRule, ASwitchThatMakesTheTransponderUnreachableEndsTheLock) {
  SimLibrary sim(kSwitched);
  const Api& api = sim.api();
  ASSERT_EQ(api.StartDVB(), 1);
  for (const auto& step : kAllSwitches) send_diseqc(api, step);
  ASSERT_EQ(send_channel(api, kSwitchedCommand), 1);
  ASSERT_TRUE(locked(api));
  ASSERT_EQ(api.SendDiSEqC(1, 0), 1);
  EXPECT_FALSE(locked(api));
}

TEST(LockRule, RejectsCommandsACardCannotTake) {
  struct Bad {
    const char* name;
    Command command;
  };
  const Bad bad[] = {
      {"frequency 0", with(kDefault, &Command::frequency, 0)},
      {"symbol rate 0", with(kDefault, &Command::symbol_rate, 0)},
      {"polarisation 2", with(kDefault, &Command::polarisation, 2)},
      {"FEC 10", with(kDefault, &Command::fec, 10)},
      {"modulation 5", with(kDefault, &Command::modulation, 5)},
      {"IF below 950 MHz", with(kDefault, &Command::lnb_high, 10900000)},
      {"IF above 2150 MHz", with(kDefault, &Command::lnb_high, 9000000)},
  };
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  EXPECT_EQ(tune_default(api), 0) << "before StartDVB";
  EXPECT_EQ(api.SendDiSEqC(2, 244), 0) << "before StartDVB";
  ASSERT_EQ(api.StartDVB(), 1);
  for (const Bad& b : bad) EXPECT_EQ(send_channel(api, b.command), 0) << b.name;
  EXPECT_EQ(api.SendDiSEqC(3, 0), 0);
  EXPECT_EQ(api.SendDiSEqC(1, 2), 0);
  uint8_t two[] = {0xE0, 0x10};
  EXPECT_EQ(api.SendDiseqCmd(two, 2), 0);
  EXPECT_EQ(api.SendDiseqCmd(nullptr, 4), 0);
}

TEST(LockRule, SignalFiguresAreTheLockedTransponders) {
  SimLibrary sim(R"(
[transponder]
frequency = 11778000
polarisation = V
symbol_rate = 27500000
level = 61
quality = 47
snr = 7.25
ber = 0.002
)");
  const Api& api = sim.api();
  ASSERT_EQ(api.StartDVB(), 1);
  int32_t level = -1;
  int32_t quality = -1;
  int32_t words[5] = {};
  float snr = -1;
  float ber = -1;
  ASSERT_EQ(api.GetSignal(&level, &quality), 1);
  EXPECT_EQ(quality, 0) << "no lock";
  EXPECT_EQ(level, 0);
  ASSERT_EQ(tune_default(api), 1);
  ASSERT_EQ(api.GetSignal(&level, &quality), 1);
  EXPECT_EQ(level, 61);
  EXPECT_EQ(quality, 47);
  ASSERT_EQ(api.Statistic(words), 1);
  EXPECT_EQ(words[1], 47) << "second word quality";
  EXPECT_EQ(words[3], 61) << "fourth word level";
  ASSERT_EQ(api.GetSignalEx(&snr, &ber), 1);
  EXPECT_FLOAT_EQ(snr, 7.25f);
  EXPECT_FLOAT_EQ(ber, 0.002f);
  ASSERT_EQ(api.SetChannel(11778000, 27500000, 0, 3, 9750000, 10600000, 11700000), 1);
  ASSERT_EQ(api.Statistic(words), 1);
  EXPECT_EQ(words[1], 0) << "the lock is lost";
}

TEST(LockRule, NoDataWithoutALock) {
  SimLibrary sim(std::nullopt);
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(api.StartDVB(), 1);
  ASSERT_EQ(api.SetChannel(11778000, 27500000, 0, 3, 9750000, 10600000, 11700000), 1);
  // Nothing may come while unlocked; a bounded look is the only way to see an absence.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink(0).count(), 0u);
  ASSERT_EQ(tune_default(api), 1);
  ASSERT_TRUE(sink(0).wait_count(1));
  EXPECT_TRUE(is_counter_packet(sink(0).deliveries()[0].bytes.data(), 256, 0))
      << "a lock starts the stream from its beginning";
}

}  // namespace
}  // namespace simtest
