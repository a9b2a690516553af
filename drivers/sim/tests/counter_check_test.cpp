// The counter stream's checker against the stream the generator and the injector
// really make: a checker that let a fault through would pass a relay that corrupts.
#include "sim/src/counter_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "sim/src/inject.h"
#include "sim/src/source.h"

namespace ksim {
namespace {

constexpr int kPid = 256;
using Packet = std::array<uint8_t, kPacketSize>;

// Counter packets 0 to `count` - 1 from the generator, and the first copy of each
// that the injector delivers when only PID 256 is counted.
struct Made {
  std::map<uint64_t, Packet> generated;
  std::map<uint64_t, Packet> delivered;
  std::vector<Packet> stream;  // every PID 256 packet delivered, in order
};
Made make_stream(const CountedFaults& faults, uint64_t count) {
  Config config;
  config.inject_pid = kPid;
  config.inject_every = faults.every;
  Injector injector(config);
  Source source(default_transponder());
  Made out;
  for (uint64_t k = 0; k < count;) {
    uint8_t packets[2][kPacketSize];
    source.next(packets[0]);
    if (packet_pid(packets[0]) != kPid) continue;
    std::copy_n(packets[0], kPacketSize, out.generated[k].begin());
    const int n = injector.apply(packets);
    for (int i = 0; i < n; ++i) {
      if (packet_pid(packets[i]) != kPid) continue;  // an injected null packet
      Packet p;
      std::copy_n(packets[i], kPacketSize, p.begin());
      out.delivered.emplace(k, p);
      out.stream.push_back(p);
    }
    ++k;
  }
  return out;
}

CountedFaults every(int64_t lost, int64_t errored, int64_t duplicated) {
  CountedFaults f;
  f.every[static_cast<size_t>(Fault::cc_break)] = lost;
  f.every[static_cast<size_t>(Fault::transport_error)] = errored;
  f.every[static_cast<size_t>(Fault::duplicate)] = duplicated;
  return f;
}

// Feeds `bytes` in uneven pieces, as a socket hands them over.
void feed(CounterCheck& check, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 100) {
    check.feed(bytes.data() + at, std::min<size_t>(100, bytes.size() - at));
  }
}

TEST(CounterCheck, AcceptsWhatItsRulesAllowAndNothingElse) {
  using Gaps = CounterCheck::Gaps;
  CounterCheck::Rules strict;
  CounterCheck::Rules deliveries{kPid, Gaps::whole_deliveries, 4, false, {}};
  // Every 5th counted packet lost (k = 4, 9, ...), every 7th doubled (k = 6, 13, ...).
  CounterCheck::Rules injected{kPid, Gaps::counted, 0, true, every(5, 0, 7)};
  struct Counts {
    uint64_t lost, duplicates, restarts, gaps, missing;
  };
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a table, in reading order
  struct Case {
    const char* name;
    CounterCheck::Rules rules;
    std::vector<uint64_t> ks;  // a lost one as generated
    int flip;                  // index of a packet with one byte changed; -1 none
    std::string fault;
    Counts counts;
  } cases[] = {
      {"in order from any counter", strict, {1000, 1001, 1002, 1003}, -1, "", {}},
      {"one byte changed", strict, {0, 1, 2}, 1, "counter 1 differs at byte 100 at packet 1", {}},
      {"a packet missing", strict, {0, 1, 3}, -1, "counter 3 where 2 was due at packet 2", {}},
      {"a packet repeated", strict, {0, 1, 1}, -1, "counter 1 repeated at packet 2", {}},
      {"an earlier counter", strict, {5, 6, 0}, -1, "counter 0 where 7 was due at packet 2", {}},
      {"a whole delivery missing", deliveries, {2, 3, 8, 9}, -1, "", {0, 0, 0, 0, 4}},
      {"part of a delivery missing",
       deliveries,
       {2, 3, 6},
       -1,
       "counter 6 where 4 was due at packet 2",
       {}},
      {"as delivered", injected, {2, 3, 5, 6, 6, 7, 8, 10}, -1, "", {2, 1, 0, 0, 0}},
      {"a packet missing that was not lost", injected, {2, 3, 5, 7, 8}, -1, "", {1, 0, 0, 1, 0}},
      {"a doubled packet that was not injected",
       injected,
       {2, 3, 3},
       -1,
       "counter 3 repeated at packet 2",
       {}},
      {"an injected duplicate three times",
       injected,
       {5, 6, 6, 6},
       -1,
       "counter 6 repeated at packet 3",
       {}},
      {"a lost packet arrives",
       injected,
       {3, 4},
       -1,
       "counter 4, which was lost, arrived at packet 1",
       {}},
      {"a new lock starts at 0", injected, {20, 21, 0, 1}, -1, "", {0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const Made made = make_stream(c.rules.faults, *std::max_element(c.ks.begin(), c.ks.end()) + 1);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < c.ks.size(); ++i) {
      const auto d = made.delivered.find(c.ks[i]);
      Packet p = d != made.delivered.end() ? d->second : made.generated.at(c.ks[i]);
      if (static_cast<int>(i) == c.flip) p[100] ^= 1;
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    CounterCheck check(c.rules);
    feed(check, bytes);
    EXPECT_EQ(check.fault(), c.fault) << c.name;
    EXPECT_EQ(check.bytes(), bytes.size()) << c.name;
    EXPECT_EQ(check.first(), c.ks.front()) << c.name;
    if (!c.fault.empty()) continue;
    EXPECT_EQ(check.packets(), c.ks.size()) << c.name;
    EXPECT_EQ(check.lost_as_injected(), c.counts.lost) << c.name;
    EXPECT_EQ(check.duplicates(), c.counts.duplicates) << c.name;
    EXPECT_EQ(check.restarts(), c.counts.restarts) << c.name;
    EXPECT_EQ(check.gaps(), c.counts.gaps) << c.name;
    EXPECT_EQ(check.missing(), c.counts.missing) << c.name;
  }
}

TEST(CounterCheck, KnowsEveryFaultTheInjectorMakes) {
  CountedFaults faults;
  faults.every = {29, 31, 37, 41, 43, 47};  // cc_break ... null_packet, seldom together
  const Made made = make_stream(faults, 5000);
  std::vector<uint8_t> bytes;
  for (const Packet& p : made.stream) bytes.insert(bytes.end(), p.begin(), p.end());
  CounterCheck check({kPid, CounterCheck::Gaps::fault, 0, false, faults});
  feed(check, bytes);
  EXPECT_EQ(check.fault(), "");
  EXPECT_EQ(check.packets(), made.stream.size());
  EXPECT_EQ(check.lost_as_injected(), faults.lost_among(0, 5000));
  EXPECT_EQ(check.lost_as_injected(), 5000U / 29);
  EXPECT_EQ(check.duplicates(), made.stream.size() - made.delivered.size());
  EXPECT_GT(check.duplicates(), 0U);
}

}  // namespace
}  // namespace ksim
