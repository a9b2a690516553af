/*
 * Checks how the query of a SAT>IP request is read into a SatipQuery, and how its parts are then
 * used. Tables of query texts go through read_satip_query, which fills the tuning and the PID
 * lists, or returns false and gives the name of the parameter at fault. The later tests feed such
 * a query to the steps that follow: the check for a complete tuning, the merge of PID changes into
 * a current set, and the writing of values back as text.
 */
#include "server/satip_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmira {
namespace {

using P = SatipPolarisation;

// One accepted query and what it must give. The tuning is listed in the order of SatipTuning's
// fields, in the units it stores: freq=10714.25 becomes 10'714'250 kHz and ro=0.35 becomes 35
// hundredths.
struct Good {
  const char* query;
  SatipTuning tuning;
  bool has_tuning;
  // True only for pids= itself. It tells pids=none, which asks for an empty set, from a query that
  // says nothing of PIDs; addpids and delpids leave it false.
  bool has_pids;
  SatipPids pids;
  std::vector<uint16_t> addpids = {};
  std::vector<uint16_t> delpids = {};
};

TEST(SatipQuery, ReadsTheQueriesClientsSend) {
  // PID lists come out sorted and without repeats, so 18,0,17,0,8191 is expected as 0,17,18,8191.
  // An escaped comma separates like a plain one. A lone src=2 already counts as a tuning.
  const std::vector<Good> table = {
      // The examples of the protocol's description, and what clients send.
      {"src=1&freq=12402&pol=v&ro=0.35&msys=dvbs&mtype=qpsk&plts=off&sr=27500&fec=34&pids=0,16,50,"
       "201,301",
       {1, 0, 12'402'000, P::vertical, 35, SatipSystem::dvbs, SatipModulation::qpsk,
        SatipPilots::off, 27500, 34},
       true,
       true,
       {false, {0, 16, 50, 201, 301}}},
      {"src=1&fe=1&freq=10729&msys=dvbs2&mtype=8psk&pol=v&sr=22000&fec=23&ro=0.35&plts=on",
       {1, 1, 10'729'000, P::vertical, 35, SatipSystem::dvbs2, SatipModulation::psk8,
        SatipPilots::on, 22000, 23},
       true,
       false,
       {}},
      {"freq=11778&pol=v&msys=dvbs2&sr=27500&pids=0,17,18",
       {0, 0, 11'778'000, P::vertical, 0, SatipSystem::dvbs2, SatipModulation::unset,
        SatipPilots::unset, 27500, 0},
       true,
       true,
       {false, {0, 17, 18}}},
      {"freq=10714.25&pol=H&sr=22000&fec=910&ro=0.2",
       {0, 0, 10'714'250, P::horizontal, 20, SatipSystem::unset, SatipModulation::unset,
        SatipPilots::unset, 22000, 910},
       true,
       false,
       {}},
      {"freq=11778.000000&pol=l&sr=100",
       {0, 0, 11'778'000, P::left, 0, SatipSystem::unset, SatipModulation::unset,
        SatipPilots::unset, 100, 0},
       true,
       false,
       {}},
      {"freq=12187.5&pol=r&sr=100000&fec=89",
       {0, 0, 12'187'500, P::right, 0, SatipSystem::unset, SatipModulation::unset,
        SatipPilots::unset, 100000, 89},
       true,
       false,
       {}},
      {"pids=all", {}, false, true, {true, {}}},
      {"pids=none", {}, false, true, {false, {}}},
      {"pids=18,0,17,0,8191", {}, false, true, {false, {0, 17, 18, 8191}}},
      {"pids=0%2C17", {}, false, true, {false, {0, 17}}},
      {"addpids=202,201", {}, false, false, {}, {201, 202}},
      {"delpids=16&addpids=300", {}, false, false, {}, {300}, {16}},
      // Parameters it does not know, and empty items, are passed over.
      {"x_pmt=100&&src=2&", {2}, true, false, {}},
      {"", {}, false, false, {}},
  };
  for (const Good& c : table) {
    SCOPED_TRACE(c.query);
    SatipQuery q;
    // Starts as non-empty so that the check below shows a successful read clears it.
    std::string bad = "x";
    ASSERT_TRUE(read_satip_query(c.query, q, bad)) << bad;
    EXPECT_EQ(bad, "");
    EXPECT_EQ(q.tuning, c.tuning);
    EXPECT_EQ(q.has_tuning, c.has_tuning);
    EXPECT_EQ(q.has_pids, c.has_pids);
    EXPECT_EQ(q.pids, c.pids);
    EXPECT_EQ(q.addpids, c.addpids);
    EXPECT_EQ(q.delpids, c.delpids);
  }
}

TEST(SatipQuery, NamesTheParameterOfABadValue) {
  // Many rows sit just outside a limit: sr=99 and sr=100001 fail where 100 and 100000 are accepted
  // above. A frequency resolves to 1 kHz, so 10714.2501 fails, while 11778.000000 passes because
  // its extra digits are zeros. A repeated name is found whatever its case. When pids meets
  // addpids or delpids, the change is named, whichever comes first.
  const std::vector<std::pair<const char*, const char*>> table = {
      {"src=0", "src"},
      {"src=256", "src"},
      {"src=+1", "src"},
      {"fe=0", "fe"},
      {"fe=65536", "fe"},
      {"freq=0", "freq"},
      {"freq=abc", "freq"},
      {"freq=12402.", "freq"},
      {"freq=.5", "freq"},
      {"freq=100000", "freq"},
      {"freq=10714.2501", "freq"},
      {"freq=-11778", "freq"},
      {"pol=x", "pol"},
      {"pol=", "pol"},
      {"ro=0.30", "ro"},
      {"msys=dvbt", "msys"},
      {"mtype=16apsk", "mtype"},
      {"plts=auto", "plts"},
      {"sr=99", "sr"},
      {"sr=100001", "sr"},
      {"sr=27.5", "sr"},
      {"fec=67", "fec"},
      {"fec=0", "fec"},
      {"pids=8192", "pids"},
      {"pids=", "pids"},
      {"pids=0,,1", "pids"},
      {"pids=0,", "pids"},
      {"pids=%2", "pids"},
      {"pids=%zz", "pids"},
      {"addpids=all", "addpids"},
      {"delpids=none", "delpids"},
      {"addpids=8192", "addpids"},
      {"pol", "pol"},
      {"freq=11778&FREQ=11778", "freq"},
      {"freq=11778&pol=v&pol=h", "pol"},
      {"pids=0&addpids=1", "addpids"},
      {"delpids=1&pids=0", "delpids"},
      // 8PSK is DVB-S2's only.
      {"msys=dvbs&mtype=8psk", "mtype"},
  };
  for (const auto& [query, parameter] : table) {
    SCOPED_TRACE(query);
    SatipQuery q;
    std::string bad;
    EXPECT_FALSE(read_satip_query(query, q, bad));
    EXPECT_EQ(bad, parameter);
  }
}

TEST(SatipQuery, ACompleteTuningNamesFrequencyPolarisationAndSymbolRate) {
  const std::vector<std::pair<const char*, const char*>> table = {
      {"freq=11778&pol=v&sr=27500", ""}, {"pol=v&sr=27500", "freq"}, {"freq=11778&sr=27500", "pol"},
      {"freq=11778&pol=v", "sr"},        {"src=2", "freq"},
  };
  // Reading succeeds even for a partial tuning; completeness is a separate question. An empty
  // second column means nothing is missing. With src=2 alone three values are absent, and freq is
  // the one named.
  for (const auto& [query, missing] : table) {
    SCOPED_TRACE(query);
    SatipQuery q;
    std::string bad;
    ASSERT_TRUE(read_satip_query(query, q, bad));
    std::string named;
    EXPECT_EQ(satip_tuning_complete(q.tuning, named), std::string(missing).empty());
    EXPECT_EQ(named, missing);
  }
  // An empty tuning holds src 0 and an unset system, which the defaults turn into source 1 and
  // DVB-S.
  const SatipTuning filled = satip_with_defaults(SatipTuning{});
  EXPECT_EQ(filled.src, 1u);
  EXPECT_EQ(filled.system, SatipSystem::dvbs);
}

TEST(SatipQuery, PidChangesApplyToTheCurrentSet) {
  struct Case {
    SatipPids current;
    const char* query;
    SatipPids expected;
  };
  // pids replaces the current set, while addpids and delpids edit it. Adding 16 to {0,16} does not
  // double it, and removing the absent 99 is no error. A set of all PIDs stays as it is under both
  // kinds of change, and a query without PID parameters leaves the set alone.
  const std::vector<Case> table = {
      {{false, {0, 16}}, "pids=0,17,18", {false, {0, 17, 18}}},
      {{false, {0, 16}}, "addpids=17,16", {false, {0, 16, 17}}},
      {{false, {0, 16, 17}}, "delpids=16,99", {false, {0, 17}}},
      {{false, {0, 16}}, "addpids=18&delpids=0", {false, {16, 18}}},
      {{false, {0}}, "delpids=0", {false, {}}},
      {{false, {0, 16}}, "pids=none", {false, {}}},
      {{false, {0, 16}}, "pids=all", {true, {}}},
      {{true, {}}, "addpids=5", {true, {}}},
      {{true, {}}, "delpids=0", {true, {}}},
      {{false, {0, 16}}, "freq=11778", {false, {0, 16}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.query);
    SatipQuery q;
    std::string bad;
    ASSERT_TRUE(read_satip_query(c.query, q, bad));
    EXPECT_EQ(satip_apply_pids(c.current, q), c.expected);
  }
}

TEST(SatipQuery, TextFormsRoundTrip) {
  EXPECT_EQ(satip_frequency_text(11'778'000), "11778");
  EXPECT_EQ(satip_frequency_text(12'187'500), "12187.5");
  EXPECT_EQ(satip_frequency_text(10'714'250), "10714.25");
  // The fraction keeps its leading zeros: 1 kHz over 10714 MHz is .001, not .1. Only trailing
  // zeros are dropped, and a whole number loses the point too.
  EXPECT_EQ(satip_frequency_text(10'714'001), "10714.001");
  EXPECT_EQ(satip_rolloff_text(35), "0.35");
  // Unlike a frequency, a roll-off keeps both decimals, since ro=0.30 and its like are matched as
  // set values. Zero stands for unset and gives an empty text.
  EXPECT_EQ(satip_rolloff_text(20), "0.20");
  EXPECT_EQ(satip_rolloff_text(0), "");
  EXPECT_EQ(satip_pids_text({true, {}}), "all");
  EXPECT_EQ(satip_pids_text({false, {}}), "none");
  EXPECT_EQ(satip_pids_text({false, {0, 16, 50}}), "0,16,50");
  // What the texts say reads back as the same values.
  SatipQuery q;
  std::string bad;
  // The query must say dvbs2, because 8psk together with dvbs is refused.
  ASSERT_TRUE(read_satip_query(
      "freq=" + satip_frequency_text(10'714'001) + "&ro=" + satip_rolloff_text(25) +
          "&pol=" + std::string(satip_polarisation_text(P::left)) +
          "&msys=" + std::string(satip_system_text(SatipSystem::dvbs2)) +
          "&mtype=" + std::string(satip_modulation_text(SatipModulation::psk8)) +
          "&plts=" + std::string(satip_pilots_text(SatipPilots::on)),
      q, bad));
  EXPECT_EQ(q.tuning.frequency_kHz, 10'714'001);
  EXPECT_EQ(q.tuning.rolloff_hundredths, 25u);
  EXPECT_EQ(q.tuning.polarisation, P::left);
  EXPECT_EQ(q.tuning.modulation, SatipModulation::psk8);
  EXPECT_EQ(q.tuning.pilots, SatipPilots::on);
}

}  // namespace
}  // namespace tesmira
