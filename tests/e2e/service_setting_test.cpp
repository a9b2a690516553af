// A service picked by its number: the program finds its PIDs in the PAT and
// the PMT of a real stream, filters them, follows a change of the PMT, and
// gives the client a PAT that lists the service alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/section_crc.h"
#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"
#include "test_card.h"

namespace tesmira::e2e {
namespace {

// The programmes of a PAT section: number to PMT PID, programme 0 included.
using Programmes = std::map<int, int>;

// The client's stream, packet by packet.
class ClientStream {
 public:
  // Reads from `client` until `done` holds or the deadline passes.
  bool read_until(TcpClient& client, const std::function<bool(const ClientStream&)>& done) {
    return poll_until([&] { return done(*this); },
                      [&] { feed(client.read_for(std::chrono::milliseconds(50))); });
  }

  int packets_of(int pid) const {
    auto it = counts_.find(pid);
    return it == counts_.end() ? 0 : it->second;
  }
  const std::set<int>& pids() const { return pids_; }
  // Every PAT section the client got, in order.
  const std::vector<Programmes>& pats() const { return pats_; }
  // The PAT packets' continuity counters were consecutive.
  bool pat_continuous() const { return pat_continuous_; }
  // Continuity counters out of step on the other PIDs.
  int breaks() const { return breaks_; }
  const std::string& fault() const { return fault_; }

 private:
  void feed(const std::string& bytes) {
    pending_ += bytes;
    // The stream may begin inside a packet, where a delivery began that
    // was not cut at a packet boundary: from the first of three sync bytes
    // a packet apart.
    while (!synced_ && pending_.size() >= 2 * kPacketBytes + 1) {
      if (pending_[0] == 0x47 && pending_[kPacketBytes] == 0x47 &&
          pending_[2 * kPacketBytes] == 0x47) {
        synced_ = true;
      } else {
        pending_.erase(0, 1);
      }
    }
    if (!synced_) return;
    size_t at = 0;
    for (; pending_.size() - at >= kPacketBytes; at += kPacketBytes) {
      take(reinterpret_cast<const uint8_t*>(pending_.data() + at));
    }
    pending_.erase(0, at);
  }

  void take(const uint8_t* p) {
    if (p[0] != 0x47) {
      fault_ = "no sync byte";
      return;
    }
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF) return;
    pids_.insert(pid);
    ++counts_[pid];
    if (pid != 0) {
      const int cc = p[3] & 0x0F;
      auto last = last_cc_.find(pid);
      if (last != last_cc_.end() && (p[3] & 0x10) != 0 && cc != (last->second + 1) % 16) ++breaks_;
      if ((p[3] & 0x10) != 0) last_cc_[pid] = cc;
      return;
    }
    const int cc = p[3] & 0x0F;
    if (last_pat_cc_ >= 0 && cc != (last_pat_cc_ + 1) % 16) pat_continuous_ = false;
    last_pat_cc_ = cc;
    // Every PAT here is one section in one packet.
    if ((p[1] & 0x40) == 0 || p[4] != 0) return;
    const uint8_t* s = p + 5;
    const int size = 3 + (((s[1] & 0x0F) << 8) | s[2]);
    if (s[0] != 0 || 5 + size > static_cast<int>(kPacketBytes) || size < 12) {
      fault_ = "not a PAT section";
      return;
    }
    if (kelvane::section_crc32(s, static_cast<size_t>(size)) != 0) fault_ = "PAT CRC";
    Programmes programmes;
    for (int e = 8; e + 4 <= size - 4; e += 4) {
      programmes[(s[e] << 8) | s[e + 1]] = ((s[e + 2] & 0x1F) << 8) | s[e + 3];
    }
    pats_.push_back(programmes);
  }

  std::string pending_;
  std::map<int, int> counts_;
  std::set<int> pids_;
  std::vector<Programmes> pats_;
  int last_pat_cc_ = -1;
  bool pat_continuous_ = true;
  bool synced_ = false;
  std::map<int, int> last_cc_;
  int breaks_ = 0;
  std::string fault_;
};

// The PIDs that SetFilter was called for, in order.
std::vector<int> filtered_pids(const std::vector<std::string>& trace) {
  std::vector<int> pids;
  for (const std::string& call : trace) {
    if (call.rfind("SetFilter(", 0) == 0) pids.push_back(std::stoi(call.substr(10)));
  }
  return pids;
}

const std::string kReinit = "Datastream lost. Reinit tuner count = ";

const std::string kFoundService1 =
    "service 1: PMT version 0: pid 256 (type 0x02 MPEG-2 video, PCR), pid 257 (type 0x03 "
    "MPEG-1 audio)";

class ServiceByNumber : public testing::Test {
 protected:
  static void SetUpTestSuite() { card_ = std::make_unique<TestCard>(true); }
  static void TearDownTestSuite() { card_.reset(); }

  // Starts the program on the two-service card; `transponder` adds keys to
  // the card's transponder, `receiver` to the simulated receiver's own.
  void serve(const std::string& ini, const std::string& transponder = "",
             const std::string& receiver = "") {
    prepare(ini, transponder, receiver);
    ASSERT_TRUE(run_->start_up());
  }
  // The same, not started yet.
  void prepare(const std::string& ini, const std::string& transponder = "",
               const std::string& receiver = "") {
    ASSERT_TRUE(card_->problem().empty()) << card_->problem();
    run_ = std::make_unique<SimRun>(ini + kTunedDefaultSky,
                                    receiver + test_card_transponder(card_->path()) + transponder);
    url_ = "http://127.0.0.1:" + std::to_string(run_->port()) + "/";
  }

  static std::unique_ptr<TestCard> card_;
  std::unique_ptr<SimRun> run_;
  std::string url_;
  TempDir scratch_;
};

std::unique_ptr<TestCard> ServiceByNumber::card_;

TEST_F(ServiceByNumber, FindsItsPidsAndTheClientsPatListsItAlone) {
  serve("service = 1\n");
  expect_in_order(
      run_->process().messages(),
      {"** conf_int: ss1=0", "** conf_string: service=1", "** conf_int: keep_original_pat=0",
       "service 1: PMT on pid 4096", kFoundService1, kLegendLast});
  // PID 0, the PMT, then the PCR and the streams in ascending order; nothing of service 2.
  EXPECT_EQ(filtered_pids(run_->trace()), (std::vector<int>{0, 4096, 256, 257}));

  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ClientStream stream;
  ASSERT_TRUE(stream.read_until(client, [](const ClientStream& s) {
    return s.pats().size() >= 3 && s.packets_of(256) > 100 && s.packets_of(257) > 10;
  }));
  EXPECT_EQ(stream.fault(), "");
  EXPECT_EQ(stream.pids(), (std::set<int>{0, 256, 257, 4096}));
  for (const Programmes& pat : stream.pats()) EXPECT_EQ(pat, (Programmes{{1, 4096}}));
  EXPECT_TRUE(stream.pat_continuous());
  client.close();

  const std::string ffprobe = find_program("ffprobe");
  if (ffprobe.empty()) GTEST_SKIP() << "ffprobe is not installed";
  Process probe;
  ASSERT_TRUE(probe.start(
      {ffprobe, "-v", "error", "-show_entries", "program=program_id:stream=codec_type,codec_name",
       "-of", "compact=p=0:nk=1", url_},
      scratch_.path()));
  ASSERT_EQ(probe.wait_exit(), 0) << joined(probe.messages());
  // Programme 1 with its video and audio, then the streams: the same two.
  std::vector<std::string> lines = probe.messages();
  std::erase(lines, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"1|mpeg2video|video|", "mp2|audio",
                                             "mpeg2video|video|", "mp2|audio"}));
  EXPECT_EQ(run_->stop(), 0);
}

// A driver that cuts the whole stream's deliveries wherever 1001 bytes are
// reached: every byte but those of the PAT packets that lie whole in a
// delivery reaches the client as it came, and those are the PAT of the
// service alone.
TEST_F(ServiceByNumber, DeliveriesNotCutAtPacketBoundariesPassIntact) {
  serve("service = 1\npids = 8192\n", "", "cut_bytes = 1001\n");
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ClientStream stream;
  ASSERT_TRUE(stream.read_until(
      client,
      [](const ClientStream& s) { return s.pats().size() >= 40 && s.packets_of(256) > 1000; }))
      << stream.pats().size() << " PATs, " << stream.packets_of(256) << " video packets, "
      << stream.fault() << "\n"
      << joined(run_->process().messages());
  EXPECT_EQ(stream.fault(), "");
  EXPECT_EQ(stream.breaks(), 0);
  EXPECT_EQ(stream.pids(), (std::set<int>{0, 17, 256, 257, 258, 4096, 4097}));
  // A PAT cut by a delivery's edge passes as it came.
  int ours = 0;
  for (const Programmes& pat : stream.pats()) {
    if (pat == Programmes{{1, 4096}}) {
      ++ours;
    } else {
      EXPECT_EQ(pat, (Programmes{{1, 4096}, {2, 4097}}));
    }
  }
  EXPECT_GT(ours, static_cast<int>(stream.pats().size()) / 2);
  EXPECT_EQ(run_->stop(), 0);
}

TEST_F(ServiceByNumber, KeepOriginalPatPassesThePatAsItCame) {
  serve("service = 2\nkeep_original_pat = 1\n");
  expect_in_order(run_->process().messages(),
                  {"** conf_string: service=2", "** conf_int: keep_original_pat=1",
                   "service 2: PMT on pid 4097",
                   "service 2: PMT version 0: pid 258 (type 0x03 MPEG-1 audio, PCR)"});
  EXPECT_EQ(filtered_pids(run_->trace()), (std::vector<int>{0, 4097, 258}));
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ClientStream stream;
  ASSERT_TRUE(stream.read_until(client, [](const ClientStream& s) {
    return s.pats().size() >= 3 && s.packets_of(258) > 10;
  }));
  for (const Programmes& pat : stream.pats()) {
    EXPECT_EQ(pat, (Programmes{{1, 4096}, {2, 4097}}));
  }
  EXPECT_EQ(run_->stop(), 0);
}

TEST_F(ServiceByNumber, FollowsAStreamThatTheMapGainsAndLoses) {
  serve("service = 1\n", "extra_pid = 300\nextra_pid_file = " + scratch_.file("extra") + "\n");
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ClientStream stream;
  ASSERT_TRUE(
      stream.read_until(client, [](const ClientStream& s) { return s.pats().size() >= 2; }));
  EXPECT_EQ(stream.packets_of(300), 0);

  scratch_.write("extra", "");
  ASSERT_TRUE(stream.read_until(client, [](const ClientStream& s) {
    return s.packets_of(300) > 10;
  })) << joined(run_->process().messages());
  expect_in_order(run_->process().messages(),
                  {kFoundService1,
                   "service 1: PMT version 1: pid 256 (type 0x02 MPEG-2 video, PCR), pid 257 "
                   "(type 0x03 MPEG-1 audio), pid 300 (type 0x03 MPEG-1 audio)",
                   "service 1: pid 300 added (type 0x03 MPEG-1 audio)"});
  EXPECT_EQ(filtered_pids(run_->trace()), (std::vector<int>{0, 4096, 256, 257, 300}));
  // The copies are the audio stream's packets: as many as they reach the client.
  EXPECT_GT(stream.packets_of(257), 10);

  ASSERT_EQ(::unlink(scratch_.file("extra").c_str()), 0);
  ASSERT_TRUE(run_->process().wait_for_line("service 1: pid 300 removed"));
  // Filter numbers count from 1 in the order of installation: 300 had the fifth.
  EXPECT_TRUE(run_->wait_trace([](const std::vector<std::string>& t) {
    return std::find(t.begin(), t.end(), "DelFilter(5) = 1") != t.end();
  }));
  EXPECT_EQ(run_->stop(), 0);
}

TEST_F(ServiceByNumber, AnUnknownServiceIsSaidAndPidsAreStillServed) {
  serve("service = 7\npids = 0 256\n");
  ASSERT_TRUE(run_->process().wait_for_line(
      "service 7: not in the PAT of transport stream 1 (services: 1, 2)"));
  // PID 0 comes with the filters of pids: no second one.
  EXPECT_EQ(filtered_pids(run_->trace()), (std::vector<int>{0, 256}));
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ClientStream stream;
  ASSERT_TRUE(stream.read_until(client, [](const ClientStream& s) {
    return s.packets_of(256) > 100 && s.pats().size() >= 2;
  }));
  EXPECT_EQ(stream.pids(), (std::set<int>{0, 256}));
  // The original PAT, which does not have the service, passes through.
  EXPECT_EQ(stream.pats().back(), (Programmes{{1, 4096}, {2, 4097}}));
  EXPECT_EQ(count_starting(run_->process().messages(), "service 7: not in the PAT"), 1);
  EXPECT_EQ(run_->stop(), 0);
}

// Without the service the client gets only tables, a stream too slow for the
// watchdog: each re-initialisation's line is followed by one that says the
// service is still missing and which services the PAT has.
TEST_F(ServiceByNumber, AMissingServiceIsSaidAfterEachLostStream) {
  serve("service = 7\n");
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  const std::string lost = "Datastream lost. Reinit tuner count = ";
  const std::string still =
      "service 7: still not in the PAT of transport stream 1 (services: 1, 2)";
  ASSERT_TRUE(run_->process().wait_for_line(lost + "2"));
  // Each lost line has the line before the next lost one (other threads'
  // lines may come between).
  ASSERT_TRUE(poll_until([&] {
    const std::vector<std::string> m = run_->process().messages();
    int lost_lines = 0;
    int said = 0;
    bool waiting = false;
    for (const std::string& line : m) {
      if (line.rfind(lost, 0) == 0) {
        if (waiting) return false;
        ++lost_lines;
        waiting = true;
      } else if (line == still && waiting) {
        ++said;
        waiting = false;
      }
    }
    return lost_lines >= 2 && !waiting && said == lost_lines;
  }));
  EXPECT_EQ(run_->stop(), 0);
}

TEST_F(ServiceByNumber, APatThatNeverComesIsSaidOnceAndTheStartGoesOn) {
  // Every PAT packet is lost on the way.
  serve("service = 1\npids = 256\n", "", "inject.pid = 0\ninject.cc_break_every = 1\n");
  expect_in_order(run_->process().messages(),
                  {"** conf_string: service=1", "service 1: no PAT within 5 s", kLegendLast});
  EXPECT_EQ(filtered_pids(run_->trace()), (std::vector<int>{256, 0}));
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ClientStream stream;
  ASSERT_TRUE(
      stream.read_until(client, [](const ClientStream& s) { return s.packets_of(256) > 100; }));
  EXPECT_EQ(stream.pids(), (std::set<int>{256}));
  EXPECT_EQ(count_starting(run_->process().messages(), "service 1:"), 1);
  EXPECT_EQ(run_->stop(), 0);
}

// The watchdog, asked for a rate no stream has, re-initialises the tuner at
// every batch, with the client connected throughout: every opening finds the
// service again and installs its filters as the first did, and the client
// still gets the service's PIDs and a PAT that lists it alone, whose
// continuity counter goes on across the openings.
TEST_F(ServiceByNumber, EveryReinitialisationFindsTheServiceAgain) {
  serve(
      "service = 1\nlog_send_info = 0\nmax_buffering_time = 200\n"
      "kicker_stream_speed = 2000000000\n");
  const std::string third = kReinit + "3";
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ClientStream stream;
  ASSERT_TRUE(stream.read_until(client, [&](const ClientStream&) {
    return count_starting(run_->process().messages(), third) == 1;
  })) << joined(run_->process().messages());
  // The stream goes on after the re-initialisations.
  const int video = stream.packets_of(256);
  const int audio = stream.packets_of(257);
  const size_t pats = stream.pats().size();
  ASSERT_TRUE(stream.read_until(client, [&](const ClientStream& s) {
    return s.packets_of(256) > video + 100 && s.packets_of(257) > audio + 10 &&
           s.pats().size() > pats + 2;
  }));
  EXPECT_EQ(stream.fault(), "");
  EXPECT_EQ(stream.pids(), (std::set<int>{0, 256, 257, 4096}));
  for (const Programmes& pat : stream.pats()) EXPECT_EQ(pat, (Programmes{{1, 4096}}));
  EXPECT_TRUE(stream.pat_continuous());

  // Each opening, start-up's and those of the first three re-initialisations,
  // from its echo of the setting to the next: the PMT found, then the streams.
  const std::vector<std::string> m = run_->process().messages();
  const std::string echo = "** conf_string: service=1";
  auto from = std::find(m.begin(), m.end(), echo);
  for (int opening = 0; opening < 4; ++opening) {
    SCOPED_TRACE(opening);
    ASSERT_NE(from, m.end());
    const auto next = std::find(from + 1, m.end(), echo);
    const std::vector<std::string> lines(from, next);
    expect_in_order(lines, {echo, "service 1: PMT on pid 4096", kFoundService1});
    EXPECT_EQ(count_starting(lines, "service 1: no "), 0);
    from = next;
  }
  const std::vector<int> filtered = filtered_pids(run_->trace());
  ASSERT_GE(filtered.size(), 16U);
  for (size_t i = 0; i < 16; i += 4) {
    EXPECT_EQ(std::vector<int>(filtered.begin() + static_cast<long>(i),
                               filtered.begin() + static_cast<long>(i) + 4),
              (std::vector<int>{0, 4096, 256, 257}))
        << "opening " << i / 4;
  }
  client.close();
  EXPECT_EQ(run_->stop(), 0);
}

// A stop while an opening waits for the service's tables ends the wait at its
// next look: at start-up, and in a re-initialisation with a client connected.
// The receiver delivers nothing, so that the PAT never comes; the wait would
// otherwise run out and say so.
TEST_F(ServiceByNumber, AStopEndsTheWaitForTheTables) {
  for (const bool in_reinit : {false, true}) {
    SCOPED_TRACE(in_reinit ? "in a re-initialisation" : "at start-up");
    prepare("service = 1\nlog_send_info = 0\nmax_buffering_time = 100\n", "", "hold_file = hold\n");
    if (!in_reinit) run_->dir().write("hold", "");
    ASSERT_TRUE(run_->start());
    TcpClient client;
    if (in_reinit) {
      ASSERT_TRUE(run_->process().wait_for_line(kFoundService1));
      ASSERT_TRUE(run_->process().wait_for_line(kLegendLast));
      run_->dir().write("hold", "");
      ASSERT_TRUE(connect_to_stream(client, run_->port()));
    }
    // The PAT's filter of the opening that waits: start-up's, or the next.
    const auto pat_filters = static_cast<long>(in_reinit ? 2 : 1);
    ASSERT_TRUE(run_->wait_trace([&](const std::vector<std::string>& t) {
      const std::vector<int> pids = filtered_pids(t);
      return std::count(pids.begin(), pids.end(), 0) == pat_filters;
    }));
    run_->process().signal(SIGTERM);
    EXPECT_EQ(run_->process().wait_exit(), 0);
    const std::vector<std::string> m = run_->process().messages();
    EXPECT_EQ(count_starting(m, "service 1: no PAT"), 0);
    EXPECT_EQ(count_starting(m, "Stop requested during start-up."), in_reinit ? 0 : 1);
    // The closing removed the waiting opening's filter, then stopped the receiver.
    const std::vector<std::string> trace = run_->trace();
    ASSERT_GE(trace.size(), 2U);
    EXPECT_EQ(trace[trace.size() - 2].rfind("DelFilter(", 0), 0U) << trace[trace.size() - 2];
    EXPECT_EQ(trace.back(), "StopDVB() = 1");
  }
}

// Every PAT packet is lost, so that each opening waits 5 s for it. A pause of
// the stream makes the watchdog re-initialise once; while that opening waits,
// the stream of pids flows again into an input buffer that a second of it
// fills. The deliveries dropped meanwhile are said to be the
// re-initialisation's, not a slow client's, and the batch after it, whose
// own stream found no room, is not judged slow: one re-initialisation only.
TEST_F(ServiceByNumber, DropsWhileAReinitialisationWaitsForTheTablesAreItsOwn) {
  serve("service = 1\npids = 256\ninbuffer_size = 100000\nmax_buffering_time = 200\n", "",
        "inject.pid = 0\ninject.cc_break_every = 1\nhold_file = hold\n");
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run_->port()));
  ASSERT_TRUE(wait_count_reading(run_->process(), client, "Sending ", 2));
  run_->dir().write("hold", "");
  // The re-initialisation's opening waits for the PAT: the stream may flow again.
  ASSERT_TRUE(run_->wait_trace([](const std::vector<std::string>& t) {
    const std::vector<int> pids = filtered_pids(t);
    return std::count(pids.begin(), pids.end(), 0) == 2;
  }));
  ASSERT_EQ(::unlink(run_->dir().file("hold").c_str()), 0);
  ASSERT_TRUE(wait_count_reading(run_->process(), client, "Dropped ", 1))
      << joined(run_->process().messages());
  const std::vector<std::string> m = run_->process().messages();
  const auto line = std::find_if(m.begin(), m.end(),
                                 [](const std::string& l) { return l.rfind("Dropped ", 0) == 0; });
  ASSERT_NE(line, m.end());
  // The batch after the re-initialisation began with the buffer full, and dropped too.
  EXPECT_THAT(*line, ::testing::EndsWith(
                         " at the input buffer: the stream fills the input buffer (inbuffer_size "
                         "= 100000) while the tuner is re-initialised and before a batch is "
                         "taken; raise inbuffer_size or lower max_buffering_time or "
                         "max_buffer_size."));
  expect_in_order(
      m, {"service 1: no PAT within 5 s", "service 1: no PAT within 5 s", kReinit + "1", *line});
  // Batches go on, and none of them is judged slow.
  const int sent = count_starting(m, "Sending ");
  ASSERT_TRUE(wait_count_reading(run_->process(), client, "Sending ", sent + 10));
  EXPECT_EQ(count_starting(run_->process().messages(), kReinit), 1);
  client.close();
  EXPECT_EQ(run_->stop(), 0);
}

// Two PATs that alternate, the service's PMT always behind the wrong one: a
// PAT naming PID 4096, then the real PMT on 4097, then a PAT naming 4097.
// The start ends all the same, and the PMT's PID moves at most once a
// second, each move one filter swap, whatever the tables do between.
TEST(ServiceSetting, APatThatKeepsMovingThePmtCannotHoldTheStart) {
  // One packet carrying a section of table `table_id` for programme or
  // stream 1, version `version`, around `body`, with its CRC.
  const auto packet = [](int pid, int cc, int table_id, int version,
                         const std::vector<uint8_t>& body) {
    std::vector<uint8_t> s = {static_cast<uint8_t>(table_id),
                              0xB0,
                              0,
                              0,
                              1,
                              static_cast<uint8_t>(0xC1 | (version & 0x1F) << 1),
                              0,
                              0};
    s.insert(s.end(), body.begin(), body.end());
    s[2] = static_cast<uint8_t>(s.size() + 4 - 3);
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : s) {
      crc ^= uint32_t{byte} << 24;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    std::string p(kPacketBytes, '\xFF');
    p[0] = 0x47;
    p[1] = static_cast<char>(0x40 | pid >> 8);
    p[2] = static_cast<char>(pid & 0xFF);
    p[3] = static_cast<char>(0x10 | (cc & 0x0F));
    p[4] = 0;
    p.replace(5, s.size(), reinterpret_cast<const char*>(s.data()), s.size());
    return p;
  };
  const auto pat = [&](int cc, int version, int pmt_pid) {
    return packet(
        0, cc, 0x00, version,
        {0, 1, static_cast<uint8_t>(0xE0 | pmt_pid >> 8), static_cast<uint8_t>(pmt_pid & 0xFF)});
  };
  std::string data(kPacketBytes, '\x11');
  data[0] = 0x47;
  data[1] = 0x01;
  data[2] = 0x00;
  std::string stream;
  for (int k = 0; k < 1000; ++k) {
    stream += pat(2 * k, k, 4096);
    // PCR on the null PID, one stream of type 0x06 on 256.
    stream += packet(4097, k, 0x02, 0, {0xFF, 0xFF, 0xF0, 0x00, 0x06, 0xE1, 0x00, 0xF0, 0x00});
    stream += pat(2 * k + 1, k, 4097);
    for (int d = 0; d < 2; ++d) {
      data[3] = static_cast<char>(0x10 | ((2 * k + d) & 0x0F));
      stream += data;
    }
  }
  // 1000 packets a second: 400 PATs.
  SimRun run(kTunedDefaultSky + "service = 1\n",
             "[transponder]\nfrequency = 11778000\npolarisation = V\nsymbol_rate = 27500000\n"
             "file = stream.ts\nbitrate = 1504000\n");
  run.dir().write("stream.ts", stream);
  ASSERT_TRUE(run.start_up()) << joined(run.process().messages());
  const std::string moved = "service 1: PMT moved from pid ";
  ASSERT_TRUE(poll_until([&] { return count_starting(run.process().messages(), moved) >= 3; }));
  // The trace first: a move's line comes after its filter calls.
  const std::vector<int> filtered = filtered_pids(run.trace());
  const std::vector<std::string> m = run.process().messages();
  // Whichever PAT the first is, the start finds the PMT and ends.
  expect_in_order(m, {"** conf_string: service=1", kLegendLast});
  EXPECT_GE(count_starting(m, "service 1: PMT version 0: pid 256 (type 0x06"), 1) << joined(m);
  // Each move says how many changes of the PAT it left out: many, at 400 a second.
  const std::vector<std::string> moves = lines_starting(m, {moved});
  for (const std::string& line : moves) {
    const auto at = line.find("(and ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_GE(std::stoi(line.substr(at + 5)), 50) << line;
  }
  // PID 0, the PMT's PID and its stream, then one filter for each move,
  // between the two PIDs.
  ASSERT_GE(filtered.size(), 3U);
  EXPECT_EQ(filtered[0], 0);
  EXPECT_EQ(std::count(filtered.begin(), filtered.end(), 256), 1);
  EXPECT_LE(filtered.size(), 3 + moves.size());
  std::vector<int> pmt_pids;
  for (const int pid : filtered) {
    if (pid == 4096 || pid == 4097) pmt_pids.push_back(pid);
  }
  EXPECT_EQ(pmt_pids.size() + 2, filtered.size());
  for (size_t i = 1; i < pmt_pids.size(); ++i) EXPECT_NE(pmt_pids[i], pmt_pids[i - 1]) << i;
  EXPECT_EQ(run.stop(), 0);
}

TEST(ServiceSetting, AValueThatIsNoProgrammeNumberFailsTheStart) {
  for (const std::string value : {"0", "65536", "12x", "-1", "one"}) {
    SCOPED_TRACE(value);
    std::string ini = kTunedDefaultSky;
    ini += "service = " + value + "\n";
    SimRun run(ini);
    ASSERT_TRUE(run.start());
    EXPECT_EQ(run.process().wait_exit(), 1);
    expect_in_order(run.process().messages(),
                    {"** conf_string: service=" + value,
                     "service " + value + ": not a programme number from 1 to 65535.",
                     "Initialization failed !"});
  }
}

TEST(ServiceSetting, OffNothingIsFollowedOrRewritten) {
  SimRun run(kTunedDefaultSky + "pids = 0 256\n");
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> m = run.process().messages();
  expect_in_order(m,
                  {"** conf_int: ss1=0", "** conf_string: service=", "** conf_int: processor=-1"});
  EXPECT_EQ(count_starting(m, "** conf_int: keep_original_pat"), 0);
  EXPECT_EQ(count_starting(m, "service "), 0);
  EXPECT_EQ(filtered_pids(run.trace()), (std::vector<int>{0, 256}));
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace tesmira::e2e
