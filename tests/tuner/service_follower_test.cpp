#include "tuner/service_follower.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "intake/psi_builder.h"
#include "tuner/service.h"

namespace tesmira {
namespace {

using test::Bytes;
using test::EsFields;
using test::packetize;
using test::pat_section;
using test::PatFields;
using test::pmt_section;
using test::PmtFields;
using ::testing::ElementsAreArray;

constexpr int kService = 2176;  // 0x880
constexpr int kPmt = 257;       // 0x101
constexpr int kMovedPmt = 258;
constexpr int kVideo = 256;
constexpr int kAudio = 273;  // 0x111
constexpr int kAudio2 = 274;
constexpr int kPcr = 512;  // 0x200
constexpr int64_t kWait = 5000;

// The PAT of transport stream 1: the network, two other services and,
// where `pmt` is given, the service.
Bytes pat(int version, int pmt = kPmt) {
  PatFields f{.ts_id = 1, .version = version};
  f.programs = {{0, 0x10}, {2177, 0x102}};
  if (pmt > 0) f.programs.push_back({kService, pmt});
  f.programs.push_back({2300, 0x103});
  return pat_section(f);
}

Bytes pmt(int version, const std::vector<EsFields>& streams, int pcr = kPcr,
          int program = kService) {
  return pmt_section({.program = program, .version = version, .pcr_pid = pcr, .streams = streams});
}

const std::vector<EsFields> kRadio = {{.stream_type = 0x03, .pid = kAudio}};
const char* const kFound = "service 2176: PMT on pid 257";
const char* const kRadioLine =
    "service 2176: PMT version 0: pid 273 (type 0x03 MPEG-1 audio), pid 512 (PCR)";

// What a step gives the follower.
struct Feed {
  enum { section, packets, poll, restart } what = poll;
  int pid = 0;
  std::vector<Bytes> sections{};
  int64_t now = 0;
  int first_cc = 0;

  ServiceUpdate apply(ServiceFollower& f) const {
    switch (what) {
      case section:
        return f.take_section(pid, sections.at(0), now);
      case packets: {
        // Every packet of the sections on the PID, the updates joined.
        ServiceUpdate all;
        for (const test::TsPacket& p : packetize(pid, sections, first_cc)) {
          ServiceUpdate u = f.take_packet(p.data(), now);
          all.remove.insert(all.remove.end(), u.remove.begin(), u.remove.end());
          all.add.insert(all.add.end(), u.add.begin(), u.add.end());
          all.notes.insert(all.notes.end(), u.notes.begin(), u.notes.end());
        }
        return all;
      }
      case poll:
        return f.poll(now);
      case restart:
        f.restart(now);
        return {};
    }
    return {};
  }
};

Feed section(int pid, const Bytes& bytes, int64_t now = 0) {
  return {.what = Feed::section, .pid = pid, .sections = {bytes}, .now = now};
}
Feed packets(int pid, const std::vector<Bytes>& sections, int64_t now = 0, int first_cc = 0) {
  return {
      .what = Feed::packets, .pid = pid, .sections = sections, .now = now, .first_cc = first_cc};
}
Feed poll(int64_t now) { return {.what = Feed::poll, .now = now}; }
Feed restart(int64_t now) { return {.what = Feed::restart, .now = now}; }

Bytes corrupt(Bytes s) {
  s[s.size() - 5] ^= 0x01;
  return s;
}

struct Step {
  Feed feed;
  std::vector<int32_t> add{};
  std::vector<int32_t> remove{};
  std::vector<std::string> notes{};
  ServiceStage stage = ServiceStage::following;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The first steps of most scenarios: the PAT, then the PMT of a radio service.
std::vector<Step> started(std::vector<Step> more) {
  std::vector<Step> steps = {
      {section(kPatPid, pat(0), 10), {kPmt}, {}, {kFound}, ServiceStage::waiting_for_pmt},
      {section(kPmt, pmt(0, kRadio), 20), {kAudio, kPcr}, {}, {kRadioLine}}};
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

std::vector<Scenario> scenarios() {
  using enum ServiceStage;
  std::vector<Scenario> list;
  list.push_back({"StartThenRepeatsChangeNothing",
                  started({{section(kPatPid, pat(0), 30)}, {section(kPmt, pmt(0, kRadio), 40)}})});
  {
    // The PMT spans two packets; the PAT shares its packet with another table's section.
    EsFields audio{.stream_type = 0x03, .pid = kAudio, .info = Bytes(200, 0x55)};
    list.push_back({"ByPackets",
                    {{packets(kPatPid, {pat(0)}), {kPmt}, {}, {kFound}, waiting_for_pmt},
                     {packets(0x500, {pmt(0, {audio})}), {}, {}, {}, waiting_for_pmt},
                     {packets(kPmt, {pmt(0, {audio})}), {kAudio, kPcr}, {}, {kRadioLine}},
                     {packets(kPatPid, {pat(0)}, 0, 1)}}});
  }
  list.push_back(
      {"SecondAudioAppears",
       started({{section(kPmt,
                         pmt(1, {{.stream_type = 0x03, .pid = kAudio},
                                 {.stream_type = 0x04, .pid = kAudio2}}),
                         2000),
                 {kAudio2},
                 {},
                 {"service 2176: PMT version 1: pid 273 (type 0x03 MPEG-1 audio), pid 274 (type "
                  "0x04 MPEG-2 audio), pid 512 (PCR)",
                  "service 2176: pid 274 added (type 0x04 MPEG-2 audio)"}}})});
  list.push_back(
      {"VideoArrivesWithThePcr",
       started(
           {{section(kPmt, pmt(1, {{.stream_type = 0x1B, .pid = kVideo}, kRadio[0]}, kVideo), 2000),
             {kVideo},
             {kPcr},
             {"service 2176: PMT version 1: pid 256 (type 0x1b H.264 video, PCR), pid 273 "
              "(type 0x03 MPEG-1 audio)",
              "service 2176: pid 512 removed",
              "service 2176: pid 256 added (type 0x1b H.264 video)"}}})});
  list.push_back({"PatMovesThePmt",
                  started({{section(kPatPid, pat(1, kMovedPmt), 2000),
                            {kMovedPmt},
                            {kPmt},
                            {"service 2176: PMT moved from pid 257 to pid 258"},
                            waiting_for_pmt},
                           // The old PID is no longer read; the streams stay until the new PMT.
                           {section(kPmt, pmt(1, {}), 2100), {}, {}, {}, waiting_for_pmt},
                           {section(kMovedPmt, pmt(0, kRadio), 2200), {}, {}, {kRadioLine}}})});
  list.push_back({"UnknownService",
                  {{section(kPatPid, pat(0, 0)),
                    {},
                    {},
                    {"service 2176: not in the PAT of transport stream 1 (services: 2177, 2300)"},
                    not_in_pat},
                   {section(kPatPid, pat(0, 0)), {}, {}, {}, not_in_pat},
                   {poll(60000), {}, {}, {}, not_in_pat}}});
  list.push_back(
      {"ServiceLeavesAndComesBack",
       started({{section(kPatPid, pat(1, 0), 2000),
                 {},
                 {kPmt, kAudio, kPcr},
                 {"service 2176: not in the PAT of transport stream 1 (services: 2177, 2300)"},
                 not_in_pat},
                {section(kPatPid, pat(2), 4000), {kPmt}, {}, {kFound}, waiting_for_pmt}})});
  {
    const auto part = [](int n, const std::vector<std::pair<int, int>>& programs) {
      return pat_section(
          {.version = 4, .programs = programs, .section_number = n, .last_section_number = 2});
    };
    const Bytes s0 = part(0, {{0, 0x10}, {1, 0x20}});
    const Bytes s1 = part(1, {{kService, kPmt}});
    const Bytes s2 = part(2, {{3, 0x30}});
    list.push_back({"MultiSectionPatIsReadWhole",
                    {{section(kPatPid, s1), {}, {}, {}, waiting_for_pat},
                     {section(kPatPid, s0), {}, {}, {}, waiting_for_pat},
                     {section(kPatPid, s2), {kPmt}, {}, {kFound}, waiting_for_pmt}}});
  }
  list.push_back(
      {"BadCrcReportedAtMostOnceAWait",
       {{section(kPatPid, corrupt(pat(0)), 100),
         {},
         {},
         {"service 2176: PAT section rejected: CRC mismatch"},
         waiting_for_pat},
        {section(kPatPid, corrupt(pat(0)), 200), {}, {}, {}, waiting_for_pat},
        {section(kPatPid, corrupt(pat(0)), 100 + kWait),
         {},
         {},
         {"service 2176: PAT section rejected: CRC mismatch (and 1 more since the last report)",
          "service 2176: no PAT within 5 s"},
         waiting_for_pat},
        {section(kPatPid, pat(0), 5200), {kPmt}, {}, {kFound}, waiting_for_pmt},
        {section(kPmt, corrupt(pmt(0, kRadio)), 5300),
         {},
         {},
         {"service 2176: PMT section on pid 257 rejected: CRC mismatch"},
         waiting_for_pmt}}});
  list.push_back({"WaitsAreReportedOnce",
                  {{poll(kWait - 1), {}, {}, {}, waiting_for_pat},
                   {poll(kWait), {}, {}, {"service 2176: no PAT within 5 s"}, waiting_for_pat},
                   {poll(2 * kWait), {}, {}, {}, waiting_for_pat},
                   {section(kPatPid, pat(0), 9000), {kPmt}, {}, {kFound}, waiting_for_pmt},
                   {poll(9000 + kWait - 1), {}, {}, {}, waiting_for_pmt},
                   // A section of another PID ends the wait just as well.
                   {section(0x300, pmt(0, kRadio), 9000 + kWait),
                    {},
                    {},
                    {"service 2176: no PMT on pid 257 within 5 s"},
                    waiting_for_pmt},
                   {section(kPmt, pmt(0, kRadio), 60000), {kAudio, kPcr}, {}, {kRadioLine}},
                   {poll(120000)}}});
  list.push_back(
      {"OnlyItsOwnCurrentPmtCounts",
       {{section(kPatPid, pat(0)), {kPmt}, {}, {kFound}, waiting_for_pmt},
        {section(kPmt, pmt(0, kRadio, kPcr, 2177)), {}, {}, {}, waiting_for_pmt},
        {section(kPmt, test::raw_section(30, 0xC0)), {}, {}, {}, waiting_for_pmt},
        {section(kPmt, pmt_section({.program = kService, .streams = kRadio, .current = false})),
         {},
         {},
         {},
         waiting_for_pmt},
        {section(0x300, pmt(0, kRadio)), {}, {}, {}, waiting_for_pmt}}});
  list.push_back(
      {"NoPcrAndUnusablePids",
       {{section(kPatPid, pat(0)), {kPmt}, {}, {kFound}, waiting_for_pmt},
        {section(kPmt, pmt(0,
                           {{.stream_type = 0x03, .pid = kAudio},
                            {.stream_type = 0x04, .pid = kAudio},
                            {.stream_type = 0x06, .pid = 0x1FFF},
                            {.stream_type = 0x06, .pid = 0x0005}},
                           0x1FFF)),
         {kAudio},
         {},
         {"service 2176: PMT version 0: pid 273 (type 0x03 MPEG-1 audio)"}},
        {section(kPmt, pmt(1, {}, 0x1FFF), 2000),
         {},
         {kAudio},
         {"service 2176: PMT version 1: no streams", "service 2176: pid 273 removed"}}}});
  {
    const std::vector<EsFields> two = {{.stream_type = 0x03, .pid = kAudio},
                                       {.stream_type = 0x04, .pid = kAudio2}};
    const std::string two_line =
        "service 2176: PMT version 3: pid 273 (type 0x03 MPEG-1 audio), pid 274 (type 0x04 "
        "MPEG-2 audio), pid 512 (PCR) (and 2 more changes of the PMT since the last one, not "
        "applied)";
    // Changes within a gap of the last applied map wait; the latest is applied when it ends.
    list.push_back({"PmtChangesAtMostOnceAGap",
                    started({{section(kPmt, pmt(1, two), 30)},
                             {section(kPmt, pmt(2, kRadio), 40)},
                             {section(kPmt, pmt(3, two), 50)},
                             {poll(1019)},
                             {poll(1020),
                              {kAudio2},
                              {},
                              {two_line, "service 2176: pid 274 added (type 0x04 MPEG-2 audio)"}},
                             {section(kPmt, pmt(3, two), 1030)},
                             // Back to the map applied before the gap ends: nothing changes.
                             {section(kPmt, pmt(4, kRadio), 1040)},
                             {section(kPmt, pmt(3, two), 1050)},
                             {poll(5000)}})});
  }
  {
    // Another map of the same version whose streams are the same: no news.
    EsFields described = kRadio[0];
    described.info = {0x0A, 0x04, 'e', 'n', 'g', 0x00};
    list.push_back({"SameMapOtherwiseWrittenSaysNothing",
                    started({{section(kPmt, pmt(0, {described}), 2000)},
                             {section(kPmt, pmt(0, kRadio), 3000)},
                             {section(kPmt, pmt(0, {described}), 4000)}})});
  }
  list.push_back(
      {"SeveralStreamsChangeInOneLineEach",
       started(
           {{section(kPmt,
                     pmt(1,
                         {{.stream_type = 0x1B, .pid = kVideo},
                          {.stream_type = 0x04, .pid = kAudio2},
                          {.stream_type = 0x06, .pid = 0x300}},
                         0x1FFF),
                     2000),
             {kVideo, kAudio2, 0x300},
             {kAudio, kPcr},
             {"service 2176: PMT version 1: pid 256 (type 0x1b H.264 video), pid 274 (type 0x04 "
              "MPEG-2 audio), pid 768 (type 0x06 private data)",
              "service 2176: pids 273, 512 removed",
              "service 2176: pids 256 (type 0x1b H.264 video), 274 (type 0x04 MPEG-2 audio), "
              "768 (type 0x06 private data) added"}}})});
  list.push_back(
      {"PmtMovesAtMostOnceAGap",
       started({{section(kPatPid, pat(1, kMovedPmt), 30)},
                {section(kPatPid, pat(2), 40)},
                {section(kPatPid, pat(3, kMovedPmt), 50)},
                {poll(1009)},
                {poll(1010),
                 {kMovedPmt},
                 {kPmt},
                 {"service 2176: PMT moved from pid 257 to pid 258 (and 1 more change of the PAT "
                  "since the last one, not followed)"},
                 waiting_for_pmt},
                // Back within the gap: held, then dropped when the PAT returns to 258.
                {section(kPatPid, pat(4), 1020), {}, {}, {}, waiting_for_pmt},
                {section(kPatPid, pat(5, kMovedPmt), 1030), {}, {}, {}, waiting_for_pmt},
                {poll(3000), {}, {}, {}, waiting_for_pmt}})});
  {
    const auto listed_on = [](int version, int pid) {
      return pat_section({.version = version, .programs = {{2177, 0x102}, {kService, pid}}});
    };
    const std::string on_null =
        "service 2176: the PAT of transport stream 1 gives it PMT pid 8191, which cannot carry "
        "a PMT; its PIDs are not followed";
    list.push_back(
        {"PmtPidThatCannotCarryAPmt",
         {{section(kPatPid, listed_on(0, 0x1FFF), 10), {}, {}, {on_null}, not_in_pat},
          {section(kPatPid, listed_on(1, 0x1FFF), 2000), {}, {}, {}, not_in_pat},
          {section(kPatPid, listed_on(2, 0), 4000),
           {},
           {},
           {"service 2176: the PAT of transport stream 1 gives it PMT pid 0, which cannot carry a "
            "PMT; its PIDs are not followed"},
           not_in_pat},
          {section(kPatPid, pat(3), 6000), {kPmt}, {}, {kFound}, waiting_for_pmt}}});
  }
  list.push_back({"RestartStartsOver",
                  started({{restart(100), {}, {}, {}, waiting_for_pat},
                           {section(kPatPid, pat(0), 200), {kPmt}, {}, {kFound}, waiting_for_pmt},
                           {poll(200 + kWait),
                            {},
                            {},
                            {"service 2176: no PMT on pid 257 within 5 s"},
                            waiting_for_pmt}})});
  return list;
}

class Follow : public ::testing::TestWithParam<Scenario> {};

TEST_P(Follow, FiltersAndNotes) {
  ServiceFollower follower(kService, kWait);
  follower.restart(0);
  std::set<int32_t> installed;  // what a caller that applies every update holds
  const std::vector<Step>& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    const ServiceUpdate u = step.feed.apply(follower);
    if (follower.stage() == ServiceStage::waiting_for_pat && follower.wanted_pids().empty()) {
      installed.clear();  // a restart: the caller closed the tuner
    }
    EXPECT_THAT(u.add, ElementsAreArray(step.add));
    EXPECT_THAT(u.remove, ElementsAreArray(step.remove));
    std::vector<std::string> texts;
    for (const ServiceNote& n : u.notes) texts.push_back(service_note_text(n));
    EXPECT_THAT(texts, ElementsAreArray(step.notes));
    EXPECT_EQ(follower.stage(), step.stage);
    EXPECT_EQ(u.empty(), step.add.empty() && step.remove.empty() && step.notes.empty());
    for (int32_t pid : u.remove) EXPECT_EQ(installed.erase(pid), 1U) << pid;
    for (int32_t pid : u.add) EXPECT_TRUE(installed.insert(pid).second) << pid;
    EXPECT_THAT(follower.wanted_pids(), ElementsAreArray(installed));
    for (int32_t pid : installed) EXPECT_TRUE(follower.wants(pid));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Follow, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.name; });

TEST(ServiceFollower, ReadsOnlyThePatAndItsPmt) {
  ServiceFollower follower(kService, kWait);
  follower.restart(1000);
  EXPECT_EQ(follower.deadline_ms(), 1000 + kWait);
  EXPECT_TRUE(follower.wants_packets_of(kPatPid));
  EXPECT_FALSE(follower.wants_packets_of(kPmt));
  follower.take_section(kPatPid, pat(0), 1100);
  EXPECT_EQ(follower.pmt_pid(), kPmt);
  EXPECT_TRUE(follower.wants_packets_of(kPmt));
  EXPECT_EQ(follower.deadline_ms(), 1100 + kWait);
  follower.take_section(kPmt, pmt(0, kRadio), 1200);
  EXPECT_EQ(follower.deadline_ms(), kNoDeadline);
  EXPECT_FALSE(follower.wants_packets_of(kAudio));
}

// A PAT that moves the PMT every 10 ms and a PMT that never comes: the
// moves are followed once a second, and the opening's wait ends after 10 s
// all the same, saying so once.
TEST(ServiceFollower, TheOpeningsWaitEndsWhateverThePatDoes) {
  constexpr int64_t kOpening = 2 * kWait;
  ServiceFollower follower(kService, kWait, 1000, kOpening);
  follower.restart(0);
  int changes = 0;
  std::vector<std::string> texts;
  for (int64_t now = 10; now <= kOpening + 2000; now += 10) {
    SCOPED_TRACE(now);
    EXPECT_EQ(follower.opening_waits(now), now < kOpening);
    const ServiceUpdate u = follower.take_section(
        kPatPid, pat(static_cast<int>(now / 10 % 32), now / 10 % 2 == 0 ? kPmt : kMovedPmt), now);
    if (!u.add.empty() || !u.remove.empty()) ++changes;
    for (const ServiceNote& n : u.notes) texts.push_back(service_note_text(n));
  }
  // The first PAT, then one move a second.
  EXPECT_EQ(changes, 12);
  ASSERT_EQ(texts.size(), 13U);
  EXPECT_EQ(texts[0], "service 2176: PMT on pid 258");
  EXPECT_EQ(texts[1],
            "service 2176: PMT moved from pid 258 to pid 257 (and 50 more changes of the PAT since "
            "the last one, not followed)");
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "service 2176: tables not settled within 10 s (the PMT moved 9 times); "
                       "going on with PMT pid 257 and no streams known yet, still following"),
            1);
}

// Those held back are acted on when their gap ends: the caller that waits
// until deadline_ms() finds them then.
TEST(ServiceFollower, TheDeadlineIsWhenWhatWasHeldBackIsDue) {
  ServiceFollower follower(kService, kWait, 1000);
  follower.restart(0);
  follower.take_section(kPatPid, pat(0), 100);
  follower.take_section(kPmt, pmt(0, kRadio), 200);
  EXPECT_EQ(follower.deadline_ms(), kNoDeadline);
  follower.take_section(kPmt, pmt(1, {}), 300);
  EXPECT_EQ(follower.deadline_ms(), 1200);
  follower.take_section(kPatPid, pat(1, kMovedPmt), 400);
  // The move is due at 1100; it drops the map held back for the old PID.
  EXPECT_EQ(follower.deadline_ms(), 1100);
  EXPECT_THAT(follower.poll(1100).add, ElementsAreArray({kMovedPmt}));
  EXPECT_EQ(follower.deadline_ms(), 1100 + kWait);
}

TEST(ServiceFollower, MissingNoteListsTheFirstServices) {
  ServiceNote note;
  note.kind = ServiceNoteKind::service_missing;
  note.service = 5;
  note.pat.transport_stream_id = 1089;
  note.pat.service_count = kListedServices + 4;
  for (int i = 0; i < kListedServices; ++i) note.pat.services[i] = static_cast<uint16_t>(i + 100);
  EXPECT_EQ(service_note_text(note),
            "service 5: not in the PAT of transport stream 1089 (services: 100, 101, 102, 103, "
            "104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115 and 4 more)");
  note.pat.service_count = 0;
  EXPECT_EQ(service_note_text(note),
            "service 5: not in the PAT of transport stream 1089 (no services)");
}

// After a lost stream the session says again that the service is missing,
// only while the last whole PAT lacked it.
TEST(ServiceStillMissing, SaidOnlyWhileTheLastPatLacksTheService) {
  ServiceSession s;
  ASSERT_TRUE(s.lock.create());
  EXPECT_EQ(service_still_missing_line(s), "");  // no service
  s.follower.emplace(kService, kWait);
  s.follower->restart(0);
  EXPECT_EQ(service_still_missing_line(s), "");  // no PAT yet
  const ServiceUpdate missing = s.follower->take_section(kPatPid, pat(0, 0), 100);
  ASSERT_EQ(missing.notes.size(), 1U);
  s.missing_from = missing.notes[0].pat;
  EXPECT_EQ(service_still_missing_line(s),
            "service 2176: still not in the PAT of transport stream 1 (services: 2177, 2300)");
  // The PAT's next change is acted on once the gap between changes has passed.
  s.follower->take_section(kPatPid, pat(1), 100 + timing::kServiceChangeGap_ms);
  EXPECT_EQ(service_still_missing_line(s), "");  // found
}

}  // namespace
}  // namespace tesmira
