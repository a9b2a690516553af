// Faults on demand: failing entry points, injected stream faults and stalls; the call
// trace; the build variants; and a configuration that cannot be used.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/tests/sim_fixture.h"

namespace simtest {
namespace {

TEST(Trace, EveryCallIsOneLineWithItsArgumentsAndResult) {
  SimLibrary sim("trace = @DIR@/trace\nfail.SetFilter = 2\n");
  const Api& api = sim.api();
  int32_t n = 0;
  int32_t level = 0;
  int32_t quality = 0;
  int32_t words[5] = {};
  float snr = 0;
  float ber = 0;
  uint8_t goto_slot[] = {0xE0, 0x31, 0x6B, 0x0A};
  uint8_t data[12] = {0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  uint8_t mask[12] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  api.CheckForDVB();
  api.StartDVB();
  api.SendDiSEqC(2, 246);
  api.SendDiseqCmd(goto_slot, 4);
  api.SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000);
  api.SetChannelEx(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 2);
  api.SetFilter(256, callback(0), 2, 1, &n);
  api.SetFilter(0, callback(0), 2, 1, &n);
  api.SetBitFilter(256, data, mask, 12, callback(1), &n);
  api.DelFilter(1);
  api.DelFilter(1);
  api.SetChannelEx(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 1);
  api.GetSignal(&level, &quality);
  api.Statistic(words);
  api.GetSignalEx(&snr, &ber);
  api.StopDVB();
  const std::vector<std::string> want{
      "CheckForDVB() = 1",
      "StartDVB() = 1",
      "SendDiSEqC(2, 246) = 1",
      "SendDiseqCmd(E0 31 6B 0A, 4) = 1",
      "SetChannel(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000) = 1",
      "SetChannelEx(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 2) = 1",
      "SetFilter(256, 2, 1) = 1 -> 1",
      "SetFilter(0, 2, 1) = 0",
      "SetBitFilter(256, 3E00000000000000000000FF, FF00000000000000000000FF, 12) = 1 -> 2",
      "DelFilter(1) = 1",
      "DelFilter(1) = 0",
      "SetChannelEx(11778000, 27500000, 1, 3, 9750000, 10600000, 11700000, 1) = 1",
      "GetSignal() = 1 -> 80, 90",
      "Statistic() = 1 -> 1, 90, 1250, 80, 100",
      "GetSignalEx() = 1 -> 12.50, 0.000100",
      "StopDVB() = 1",
  };
  EXPECT_EQ(sim.trace(), want) << "read while the library is loaded: each line is flushed";
}

TEST(Faults, EntryPointsFailAlwaysOrOnTheirNthCall) {
  struct Case {
    const char* config;
    std::function<int32_t(const Api&)> call;
    std::vector<int32_t> results;
  };
  int32_t a = 0;
  int32_t b = 0;
  const Case cases[] = {
      {"fail.CheckForDVB = always", [](const Api& api) { return api.CheckForDVB(); }, {0, 0, 0, 0}},
      {"fail.GetSignal = 2", [&](const Api& api) { return api.GetSignal(&a, &b); }, {1, 0, 1, 1}},
      {"fail.SetChannel = 1, 3", [](const Api& api) { return tune_default(api); }, {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    SimLibrary sim(std::string(c.config) + "\n");
    ASSERT_EQ(sim.api().StartDVB(), 1);
    std::vector<int32_t> results;
    for (size_t i = 0; i < c.results.size(); ++i) results.push_back(c.call(sim.api()));
    EXPECT_EQ(results, c.results);
  }
}

TEST(Faults, DelayedCallsTakeTheirTimeThenDoTheirWork) {
  SimLibrary sim("delay.SetChannel = 300\nfail.SetChannel = 2\n");
  ASSERT_EQ(sim.api().StartDVB(), 1);
  for (int32_t want : {1, 0}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tune_default(sim.api()), want);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  }
  EXPECT_EQ(sim.api().StopDVB(), 1);
}

// The rule broken on purpose: the filters of the run go on being delivered to
// after StopDVB (and DelFilter) have returned, for the configured time, as
// far apart as configured.
struct LateConfig {
  const char* name;
  const char* config;
  std::chrono::milliseconds apart;  // at least, between two late deliveries
};

void PrintTo(const LateConfig& c, std::ostream* os) { *os << c.name; }

class LateDeliveries : public ::testing::TestWithParam<LateConfig> {};

TEST_P(LateDeliveries, GoOnAfterStopDvb) {
  SimLibrary sim(GetParam().config);
  const Api& api = sim.api();
  sink(0).reset();
  int32_t n = 0;
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_TRUE(sink(0).wait_count(1));
  ASSERT_EQ(api.DelFilter(n), 1);
  ASSERT_EQ(api.StopDVB(), 1);
  const size_t at_stop = sink(0).count();
  ASSERT_TRUE(sink(0).wait_count(at_stop + 2));
  // They end: nothing more comes for a while, before the library goes.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const std::vector<Delivery> d = sink(0).deliveries();
    const auto now = std::chrono::steady_clock::now();
    if (now - d.back().time > std::chrono::milliseconds(300)) break;
    ASSERT_LT(now, deadline) << "still delivering";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<Delivery> all = sink(0).deliveries();
  for (size_t i = at_stop; i < all.size(); ++i) {
    ASSERT_EQ(all[i].bytes.size(), static_cast<size_t>(kPacket));
    EXPECT_EQ(pid_of(all[i].bytes.data()), 256);
    if (i > at_stop) {
      EXPECT_GE(all[i].time - all[i - 1].time, GetParam().apart);
    }
  }
}

const LateConfig kLateConfigs[] = {
    {"every_2_ms", "late_delivery_ms = 200\n", std::chrono::milliseconds(2)},
    {"every_150_ms", "late_delivery_ms = 400\nlate_delivery_every_ms = 150\n",
     std::chrono::milliseconds(150)},
};
INSTANTIATE_TEST_SUITE_P(Faults, LateDeliveries, ::testing::ValuesIn(kLateConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected stream on the counter PID when every 5th packet gets `kind`.
using Expect = std::function<void(uint64_t k, std::vector<std::vector<uint8_t>>& out)>;

std::vector<uint8_t> changed(std::vector<uint8_t> p, const std::function<void(uint8_t*)>& f) {
  f(p.data());
  return p;
}

TEST(Faults, EveryNthPacketOfAPidGetsTheFault) {
  struct Case {
    const char* kind;
    Expect expect;
  };
  auto chosen = [](uint64_t k) { return (k + 1) % 5 == 0; };
  const Case cases[] = {
      {"cc_break",
       [&](uint64_t k, auto& out) {
         if (!chosen(k)) out.push_back(counter_packet(256, k));
       }},
      {"transport_error",
       [&](uint64_t k, auto& out) {
         out.push_back(changed(counter_packet(256, k), [&](uint8_t* p) {
           if (chosen(k)) p[1] |= 0x80;
         }));
       }},
      {"scrambled",
       [&](uint64_t k, auto& out) {
         out.push_back(changed(counter_packet(256, k), [&](uint8_t* p) {
           if (chosen(k)) p[3] |= 0x80;
         }));
       }},
      {"adaptation",
       [&](uint64_t k, auto& out) {
         const auto plain = counter_packet(256, k);
         out.push_back(changed(plain, [&](uint8_t* p) {
           if (!chosen(k)) return;
           p[3] |= 0x20;
           p[4] = 0;
           std::copy(plain.begin() + 4, plain.end() - 1, p + 5);
         }));
       }},
      {"duplicate",
       [&](uint64_t k, auto& out) {
         out.push_back(counter_packet(256, k));
         if (chosen(k)) out.push_back(counter_packet(256, k));
       }},
      {"null", [&](uint64_t k, auto& out) { out.push_back(counter_packet(256, k)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SimLibrary sim("inject.pid = 256\ninject." + std::string(c.kind) + "_every = 5\n");
    const Api& api = sim.api();
    int32_t n = 0;
    ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
    ASSERT_EQ(api.SetFilter(8191, callback(1), 2, 1, &n), 1);
    ASSERT_EQ(start_and_tune(api), 1);
    ASSERT_TRUE(sink(0).wait_count(10));
    if (std::string(c.kind) == "null") {
      ASSERT_TRUE(sink(1).wait_count(1));
    }
    ASSERT_EQ(api.StopDVB(), 1);
    const auto got = packets_of(sink(0).deliveries());
    std::vector<std::vector<uint8_t>> want;
    for (uint64_t k = 0; want.size() < got.size(); ++k) c.expect(k, want);
    want.resize(got.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "packet " << i;
    for (const auto& p : packets_of(sink(1).deliveries())) {
      EXPECT_EQ(pid_of(p.data()), 0x1FFF);
      EXPECT_EQ(p[4], 0xFF);
    }
  }
}

// The continuity rule of a receiver: a duplicate is ignored, any other jump is a break.
std::vector<std::pair<int, int>> breaks_seen(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<std::pair<int, int>> breaks;
  int next = -1;
  for (const auto& p : packets) {
    const int cc = p[3] & 0x0F;
    if (next >= 0 && cc == ((next + 15) & 0x0F)) continue;
    if (next >= 0 && cc != next) breaks.emplace_back(cc, next);
    next = (cc + 1) & 0x0F;
  }
  return breaks;
}

TEST(Faults, DocumentedDiscontinuitiesOfEveryFiftiethLostPacket) {
  SimLibrary sim("inject.pid = 256\ninject.cc_break_every = 50\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_until([](const auto& d) { return d.size() * 7 >= 160; }));
  const auto breaks = breaks_seen(packets_of(sink(0).deliveries()));
  ASSERT_GE(breaks.size(), 3u);
  const std::vector<std::pair<int, int>> want{{2, 1}, {4, 3}, {6, 5}};
  EXPECT_EQ(std::vector(breaks.begin(), breaks.begin() + 3), want) << "(cc, must be)";
}

TEST(Faults, RandomFaultsFollowTheRateAndTheSeed) {
  std::set<uint64_t> lost[2];
  for (auto& run : lost) {
    SimLibrary sim("inject.cc_break = 0.1\nseed = 7\n");
    const Api& api = sim.api();
    int32_t n = 0;
    ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
    ASSERT_EQ(start_and_tune(api), 1);
    ASSERT_TRUE(sink(0).wait_until([](const auto& d) { return d.size() * 7 >= 1000; }));
    ASSERT_EQ(api.StopDVB(), 1);
    uint64_t expected = 0;
    for (const auto& p : packets_of(sink(0).deliveries())) {
      uint64_t k = 0;
      for (int i = 0; i < 8; ++i) k = (k << 8) | p[((p[1] & 0x40) ? 5 : 4) + i];
      for (; expected < k; ++expected) run.insert(expected);
      expected = k + 1;
      if (k >= 900) break;
    }
  }
  EXPECT_GT(lost[0].size(), 40u);
  EXPECT_LT(lost[0].size(), 160u);
  EXPECT_EQ(lost[0], lost[1]);
}

TEST(Faults, DeliveryStallsAfterTheSetBytesAndResumesWithoutLoss) {
  // Ten blocks of 7 packets, then 400 ms without data.
  SimLibrary sim("stall.after_bytes = 13160\nstall.ms = 400\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(12));
  const auto d = sink(0).deliveries();
  EXPECT_GE(d[10].time - d[9].time, std::chrono::milliseconds(350));
  const auto packets = packets_of(d);
  for (size_t k = 0; k < packets.size(); ++k)
    ASSERT_TRUE(is_counter_packet(packets[k].data(), 256, k));
}

// The lines of the statistics file (config key stats = @DIR@/stats).
std::vector<std::string> stats_lines(const SimLibrary& sim) {
  std::ifstream in(sim.dir().file("stats"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string stats_line(const char* event, size_t produced, size_t delivered, uint64_t lost,
                       uint64_t duplicated) {
  std::ostringstream line;
  line << event << " lane 0: produced " << produced << " first 1 delivered " << delivered
       << " cc_break " << lost << " transport_error 0 scrambled 0 adaptation 0 duplicate "
       << duplicated << " null 0";
  return line.str();
}

TEST(Stats, EveryLockEndsWithALineOfWhatWasProducedInjectedAndDelivered) {
  SimLibrary sim(
      "stats = @DIR@/stats\ninject.pid = 256\ninject.cc_break_every = 10\n"
      "inject.duplicate_every = 7\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  for (int lock = 1; lock <= 2; ++lock) {
    sink(0).reset();
    ASSERT_EQ(start_and_tune(api), 1);
    ASSERT_TRUE(sink(0).wait_count(30));
    ASSERT_EQ(api.StopDVB(), 1);
    const std::vector<std::string> lines = stats_lines(sim);
    ASSERT_EQ(lines.size(), static_cast<size_t>(lock));
    // The counter packets are the only counted ones: k = 0, 1, ... are counted 1, 2, ...
    const auto packets = packets_of(sink(0).deliveries());
    uint64_t last_k = 0;
    const uint8_t* last = packets.back().data();
    for (int i = 0; i < 8; ++i) last_k = (last_k << 8) | last[((last[1] & 0x40) ? 5 : 4) + i];
    unsigned long long produced = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "lock_end lane 0: produced %llu", &produced), 1)
        << lines.back();
    EXPECT_GE(produced, last_k + 1) << "a packet not yet produced was delivered";
    const uint64_t lost = produced / 10;
    const uint64_t duplicated = produced / 7 - produced / 70;  // a loss takes precedence
    EXPECT_EQ(lines.back(), stats_line("lock_end", produced, packets.size(), lost, duplicated));
  }
}

TEST(Stats, HoldFileStopsDeliveryUntilRemovedAndReportsWhatWasDeliveredSoFar) {
  SimLibrary sim("stats = @DIR@/stats\nhold_file = @DIR@/hold\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(5));
  sim.dir().write("hold", "");
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (stats_lines(sim).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<std::string> lines = stats_lines(sim);
  ASSERT_EQ(lines.size(), 1u);
  const size_t held = packets_of(sink(0).deliveries()).size();
  unsigned long long reported = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "hold lane 0: produced %*u first %*u delivered %llu",
                        &reported),
            1)
      << lines[0];
  EXPECT_EQ(reported, held) << "the hold line counts every delivery made before it";
  // Nothing is delivered while the file exists: at 500 kB/s a block is due every 3 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(packets_of(sink(0).deliveries()).size(), held);
  ASSERT_EQ(std::remove(sim.dir().file("hold").c_str()), 0);
  ASSERT_TRUE(sink(0).wait_count(sink(0).count() + 5));
  // The stream resumes where it stopped.
  const auto packets = packets_of(sink(0).deliveries());
  for (size_t k = 0; k < packets.size(); ++k)
    ASSERT_TRUE(is_counter_packet(packets[k].data(), 256, k));
  ASSERT_EQ(api.StopDVB(), 1);
}

TEST(Faults, RepeatedStallComesAgainAfterAsManyBytes) {
  // Ten blocks, 300 ms without data, ten blocks, 300 ms without data.
  SimLibrary sim("stall.after_bytes = 13160\nstall.ms = 300\nstall.repeat = 1\n");
  const Api& api = sim.api();
  int32_t n = 0;
  ASSERT_EQ(api.SetFilter(256, callback(0), 2, 1, &n), 1);
  ASSERT_EQ(start_and_tune(api), 1);
  ASSERT_TRUE(sink(0).wait_count(22));
  const auto d = sink(0).deliveries();
  EXPECT_GE(d[10].time - d[9].time, std::chrono::milliseconds(250));
  EXPECT_GE(d[20].time - d[19].time, std::chrono::milliseconds(250));
  const auto packets = packets_of(d);
  for (size_t k = 0; k < packets.size(); ++k)
    ASSERT_TRUE(is_counter_packet(packets[k].data(), 256, k));
}

TEST(Variants, LeaveOutTheirEntryPoints) {
  struct Case {
    const char* variant;
    std::set<std::string> missing;
  };
  const Case cases[] = {
      {"", {}},
      {"noopt", {"SendDiseqCmd", "SetChannelEx", "GetSignal", "Statistic", "GetSignalEx"}},
      {"nosetfilter", {"SetFilter"}},
      {"nostatistic", {"Statistic"}},
      {"signalex", {"Statistic", "GetSignal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    SimLibrary sim(std::nullopt, c.variant);
    for (const char* name : kEntryNames) {
      EXPECT_EQ(sim.symbol(name) == nullptr, c.missing.count(name) == 1) << name;
    }
    EXPECT_EQ(sim.api().CheckForDVB(), 1);
  }
}

TEST(Config, AnUnusableConfigurationMeansNoCard) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {"block_packets = 7\nfoo = 1\n", "sim.conf:2: unknown key 'foo'"},
      {"block_packets = 0\n", "sim.conf:1: block_packets: out of range"},
      {"fail.StartDVB = sometimes\n", "sim.conf:1: fail.StartDVB: expected always"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "bitrate = fast\n",
       "sim.conf:5: bitrate: not an integer"},
      {"[transponder]\npolarisation = V\nsymbol_rate = 27500000\n",
       "sim.conf:1: transponder without frequency"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "file = missing.ts\n",
       "missing.ts: cannot open: No such file or directory"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "extra_pid = 300\n",
       "sim.conf:1: extra_pid and extra_pid_file go together"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "extra_pid = 256\nextra_pid_file = extra\n",
       "sim.conf:1: extra_pid equals counter_pid or pmt_pid"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "programs = 4\n",
       "sim.conf:5: programs: out of range"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "programs = 2\ncounter_pid = 4095\n",
       "sim.conf:1: PID 4096 is taken twice by the programmes and tables"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "sdt = 1\npmt_pid = 17\n",
       "sim.conf:1: PID 17 is taken twice by the programmes and tables"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "programs = 3\npmt_pid = 8189\n",
       "sim.conf:1: the programmes' PIDs go beyond 8190"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "programs = 3\nsdt = 1\npsi_interval = 5\n",
       "sim.conf:1: psi_interval leaves no room for the counter streams"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "programs = 2\nextra_pid = 257\nextra_pid_file = extra\n",
       "sim.conf:1: extra_pid equals a programme's PID"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "programs = 2\nfile = stream.ts\n",
       "sim.conf:1: programs goes with the generator, not a file"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "eit = 2\n",
       "sim.conf:5: eit: out of range"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "eit = 1\nfile = stream.ts\n",
       "sim.conf:1: eit goes with the generator, not a file"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "eit = 1\ncounter_pid = 18\n",
       "sim.conf:1: PID 18 is taken twice by the programmes and tables"},
      {"[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
       "programs = 3\nsdt = 1\neit = 1\npsi_interval = 15\n",
       "sim.conf:1: psi_interval leaves no room for the counter streams"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    SimLibrary sim{std::string(c.config)};
    const StderrCapture captured;
    const int32_t present = sim.api().CheckForDVB();
    const std::string err = captured.text();
    EXPECT_EQ(present, 0);
    EXPECT_EQ(sim.api().StartDVB(), 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  SimLibrary sim(std::nullopt);
  setenv("KELVANE_SIM_CONFIG", sim.dir().file("absent.conf").c_str(), 1);
  const StderrCapture captured;
  EXPECT_EQ(sim.api().CheckForDVB(), 0);
  EXPECT_NE(captured.text().find("absent.conf: cannot open"), std::string::npos);
  unsetenv("KELVANE_SIM_CONFIG");
}

}  // namespace
}  // namespace simtest
