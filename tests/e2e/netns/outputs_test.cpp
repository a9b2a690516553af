// The network outputs as a receiver on the network sees them: RTP or raw UDP
// datagrams of seven packets, in order, with the TTL and TOS asked for, going
// on across a stalled stream's re-initialisation and past a failing send.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "sim/src/counter_check.h"
#include "sim_run.h"
#include "test_card.h"
#include "udp_receiver.h"

namespace tesmira::e2e {
namespace {

using namespace std::chrono_literals;

constexpr size_t kPacket = 188;
constexpr size_t kRtpHeader = 12;
constexpr size_t kFullPayload = 7 * kPacket;

uint32_t word_at(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(d[at + i]);
  return v;
}

// What a run of RTP datagrams showed.
struct RtpSummary {
  size_t datagrams = 0;
  size_t full = 0;  // with a 1316-byte payload
  size_t sequence_breaks = 0;
  size_t timestamp_falls = 0;
  std::string fault;  // the first datagram that was no RTP of seven packets at most
};

// Checks RTP datagrams one after another; the counter packets of PID 256
// go to `counters`.
class RtpCheck {
 public:
  explicit RtpCheck(ksim::CounterCheck::Rules rules = {}) : counters_(rules) {}

  void feed(const Datagram& d) {
    const std::string& b = d.bytes;
    ++s_.datagrams;
    auto fault = [&](const std::string& what) {
      if (s_.fault.empty()) s_.fault = "datagram " + std::to_string(s_.datagrams) + ": " + what;
    };
    if (b.size() < kRtpHeader + kPacket)
      return fault("only " + std::to_string(b.size()) + " bytes");
    if (static_cast<uint8_t>(b[0]) != 0x80)
      return fault("first byte " + std::to_string(uint8_t(b[0])));
    if (static_cast<uint8_t>(b[1]) != 33)
      return fault("second byte " + std::to_string(uint8_t(b[1])));
    const size_t payload = b.size() - kRtpHeader;
    if (payload % kPacket != 0 || payload > kFullPayload) {
      return fault("payload of " + std::to_string(payload) + " bytes");
    }
    if (payload == kFullPayload) ++s_.full;
    const uint16_t seq = rtp_sequence(b);
    const uint32_t stamp = word_at(b, 4);
    const uint32_t ssrc = word_at(b, 8);
    if (started_) {
      if (seq != static_cast<uint16_t>(last_seq_ + 1)) ++s_.sequence_breaks;
      if (static_cast<int32_t>(stamp - last_stamp_) < 0) ++s_.timestamp_falls;
      if (ssrc != ssrc_) fault("another SSRC");
    }
    started_ = true;
    last_seq_ = seq;
    last_stamp_ = stamp;
    ssrc_ = ssrc;
    for (size_t at = kRtpHeader; at < b.size(); at += kPacket) {
      if (b[at] != 0x47) return fault("no sync byte");
      if (packet_pid(b, at) == 256) {
        counters_.feed(reinterpret_cast<const uint8_t*>(b.data() + at), kPacket);
      }
    }
  }
  const RtpSummary& summary() const { return s_; }
  const ksim::CounterCheck& counters() const { return counters_; }

 private:
  RtpSummary s_;
  ksim::CounterCheck counters_;
  bool started_ = false;
  uint16_t last_seq_ = 0;
  uint32_t last_stamp_ = 0;
  uint32_t ssrc_ = 0;
};

// Feeds the next `n` datagrams of `from` to `check`; fails the test when one
// does not come.
void receive(UdpReceiver& from, RtpCheck& check, int n) {
  for (int i = 0; i < n; ++i) {
    const std::optional<Datagram> d = from.next();
    ASSERT_TRUE(d) << "no datagram after " << i << " of " << n;
    check.feed(*d);
  }
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The kinds of stream ffprobe finds in `file` of `dir` ("codec,type"), each
// once: a stream may be listed again under its programme (and a trailing
// empty field of its side data cut off).
std::vector<std::string> stream_kinds(const std::string& ffprobe, const TempDir& dir,
                                      const std::string& file) {
  Process p;
  EXPECT_TRUE(p.start({ffprobe, "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                       "-of", "csv=p=0", dir.file(file)},
                      dir.path()));
  EXPECT_EQ(p.wait_exit(), 0) << joined(p.messages());
  std::set<std::string> kinds;
  for (std::string line : p.messages()) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) kinds.insert(line);
  }
  return std::vector<std::string>(kinds.begin(), kinds.end());
}

// Runs `argv` as the user nobody, in a user namespace of its own inside the
// tests' network namespace: VLC refuses to run as root.
std::vector<std::string> as_nobody(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {find_program("unshare"), "--user", "--map-user=65534",
                                      "--map-group=65534"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

TEST(Outputs, RtpAndRawUdpCarryTheirPidsInOrderWithTheTtlAndTos) {
  UdpReceiver rtp("239.255.1.1", 5000);
  UdpReceiver udp("239.255.1.2", 5002);
  ASSERT_TRUE(rtp.ok() && udp.ok());
  SimRun run(kTunedDefaultSky +
             "pids = 0 4096 256\n"
             "output1 = 239.255.1.1:5000 ttl=3 tos=184\n"
             "output2 = 239.255.1.2:5002 pids=256 udp\n"
             "status_file = status.json\nmetrics_file = metrics.prom\nrefresh = 1\n");
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> m = run.process().messages();
  EXPECT_TRUE(has_line(m, "** conf_string: output1=239.255.1.1:5000 ttl=3 tos=184"));
  EXPECT_TRUE(has_line(m,
                       "Output 1: RTP to 239.255.1.1:5000, ttl 3, tos 184, the stream as pids "
                       "makes it"));
  EXPECT_TRUE(has_line(m, "Output 2: UDP to 239.255.1.2:5002, ttl 2, pids 256"));

  // About four seconds of the generator's stream.
  RtpCheck check;
  for (int i = 0; i < 1500; ++i) {
    const std::optional<Datagram> d = rtp.next();
    ASSERT_TRUE(d) << "no datagram after " << i;
    check.feed(*d);
    ASSERT_EQ(d->ttl, 3) << i;
    ASSERT_EQ(d->tos, 184) << i;
  }
  const RtpSummary& s = check.summary();
  EXPECT_EQ(s.fault, "");
  EXPECT_EQ(s.sequence_breaks, 0U);
  EXPECT_EQ(s.timestamp_falls, 0U);
  EXPECT_EQ(check.counters().fault(), "");
  EXPECT_GT(check.counters().packets(), 9000U);
  // A datagram leaves short only when its first packet has waited 5 ms: at
  // 500 kB/s seven packets come within 3 ms, so nearly all are full.
  EXPECT_GE(s.full * 100, s.datagrams * 95) << s.full << " of " << s.datagrams << " full";
  std::printf("RTP: %zu datagrams, %zu with 1316 bytes of payload, sequence breaks %zu\n",
              s.datagrams, s.full, s.sequence_breaks);

  // Raw UDP: the packets alone, only PID 256, every counter in order.
  ksim::CounterCheck counters;
  size_t full = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::optional<Datagram> d = udp.next();
    ASSERT_TRUE(d) << "no datagram after " << i;
    ASSERT_EQ(d->bytes.size() % kPacket, 0U);
    ASSERT_LE(d->bytes.size(), kFullPayload);
    if (d->bytes.size() == kFullPayload) ++full;
    ASSERT_EQ(d->ttl, 2) << "the default ttl";
    for (size_t at = 0; at < d->bytes.size(); at += kPacket) {
      ASSERT_EQ(d->bytes[at], 0x47);
      ASSERT_EQ(packet_pid(d->bytes, at), 256);
    }
    counters.feed(reinterpret_cast<const uint8_t*>(d->bytes.data()), d->bytes.size());
  }
  EXPECT_EQ(counters.fault(), "");
  EXPECT_GE(full, 950U);

  // The figures per output, in the status and the metrics.
  ASSERT_TRUE(poll_until([&] {
    const std::string json = run.dir().read("status.json");
    return json.find("\"outputs\": [") != std::string::npos &&
           json.find(
               "\"to\": \"239.255.1.2:5002\", \"protocol\": \"udp\", \"open\": true, "
               "\"datagrams\": ") != std::string::npos &&
           json.find("\"datagrams\": 0,") == std::string::npos;
  })) << run.dir().read("status.json");
  const std::string metrics = run.dir().read("metrics.prom");
  EXPECT_NE(metrics.find("tesmira_output_datagrams_total{output=\"1\",to=\"239.255.1.1:5000\","
                         "protocol=\"rtp\"} "),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("tesmira_output_send_errors_total{output=\"2\",to=\"239.255.1.2:5002\","
                         "protocol=\"udp\"} 0"),
            std::string::npos)
      << metrics;
  EXPECT_EQ(run.stop(), 0);
}

const std::string kReinit = "Datastream lost. Reinit tuner count = ";

TEST(Outputs, AStallWithNoClientAndOneOutputReinitialisesOnceAndTheSequenceGoesOn) {
  UdpReceiver rtp("239.255.1.3", 5004);
  ASSERT_TRUE(rtp.ok());
  // Three seconds of stream, then two of nothing; nobody on the TCP ports.
  SimRun run(
      kTunedDefaultSky + "pids = 256\nmax_buffering_time = 200\noutput1 = 239.255.1.3:5004\n",
      "stall.after_bytes = 1500000\nstall.ms = 2000\n");
  ASSERT_TRUE(run.start_up());
  ksim::CounterCheck::Rules rules;
  rules.restarts = true;  // the counters start again with the tuner
  RtpCheck check(rules);
  ASSERT_TRUE(poll_until([&] { return run.process().count(kReinit + "1") > 0; },
                         [&] {
                           if (const std::optional<Datagram> d = rtp.next(20ms)) check.feed(*d);
                         }));
  const size_t before = check.summary().datagrams;
  EXPECT_GT(before, 500U);
  // The tuner is up again, and the same output carries on.
  ASSERT_NO_FATAL_FAILURE(receive(rtp, check, 300)) << "after the re-initialisation";
  EXPECT_EQ(check.summary().fault, "");
  EXPECT_EQ(check.summary().sequence_breaks, 0U) << "the sequence goes on across it";
  EXPECT_EQ(check.counters().fault(), "");
  EXPECT_EQ(count_starting(run.process().messages(), kReinit), 1);
  EXPECT_EQ(run.stop(), 0);
}

TEST(Outputs, AFailingSendIsSaidOnceCountedAndTheOtherOutputGoesOn) {
  UdpReceiver good("239.255.1.4", 5006);
  ASSERT_TRUE(good.ok());
  // No route to 10.9.9.9 in this namespace until the test adds one.
  SimRun run(kTunedDefaultSky +
             "pids = 256\noutput1 = 10.9.9.9:5000\noutput2 = 239.255.1.4:5006\n"
             "status_file = status.json\nrefresh = 1\n");
  ASSERT_TRUE(run.start_up());
  const std::string failed =
      "Output 1: sending to 10.9.9.9:5000 failed: Network is unreachable; it goes on trying, "
      "and counts the failed sends.";
  ASSERT_TRUE(run.process().wait_for_line(failed));
  RtpCheck check;
  ASSERT_NO_FATAL_FAILURE(receive(good, check, 500));
  EXPECT_EQ(check.summary().sequence_breaks, 0U);
  EXPECT_EQ(check.counters().fault(), "");
  EXPECT_EQ(run.process().count(failed), 1) << "said once for hundreds of failed sends";
  // Counted, while nothing of it went out.
  const std::regex counted(
      "\"to\": \"10\\.9\\.9\\.9:5000\", \"protocol\": \"rtp\", \"open\": true, "
      "\"datagrams\": 0, \"packets\": 0, \"sent_bytes\": 0, \"send_errors\": [1-9][0-9]*\\}");
  ASSERT_TRUE(poll_until([&] { return std::regex_search(run.dir().read("status.json"), counted); }))
      << run.dir().read("status.json");
  // The route comes (an interface up again): the output says so and sends.
  ASSERT_EQ(std::system("ip route add 10.9.9.0/24 dev lo"), 0);
  ASSERT_TRUE(run.process().wait_for_substr("Output 1: sending to 10.9.9.9:5000 again, after "));
  EXPECT_EQ(run.stop(), 0);
}

// iface: the datagrams leave from that address; one that is no address of
// this host closes its output alone.
TEST(Outputs, AnIfaceOfThisHostIsSentFromAndAnotherClosesItsOutputAlone) {
  UdpReceiver rtp("239.255.1.5", 5008);
  ASSERT_TRUE(rtp.ok());
  SimRun run(kTunedDefaultSky +
             "pids = 256\noutput1 = 239.255.1.6:5010 iface=10.9.9.9\n"
             "output2 = 239.255.1.5:5008 iface=127.0.0.1\n");
  ASSERT_TRUE(run.start_up());
  EXPECT_TRUE(has_line(run.process().messages(),
                       "Output 1 to 239.255.1.6:5010 stays closed: its iface is no address of "
                       "this host (Cannot assign requested address)."));
  EXPECT_TRUE(has_line(run.process().messages(),
                       "Output 2: RTP to 239.255.1.5:5008, ttl 2, from 127.0.0.1, the stream as "
                       "pids makes it"));
  RtpCheck check;
  ASSERT_NO_FATAL_FAILURE(receive(rtp, check, 200));
  EXPECT_EQ(check.summary().fault, "");
  EXPECT_EQ(check.counters().fault(), "");
  EXPECT_EQ(run.stop(), 0);
}

TEST(Outputs, ABadOutputLineEndsStartUpWithOne) {
  SimRun run(kTunedDefaultSky +
             "pids = 256\noutput1 = 239.1.1.1:5000\noutput4 = 239.1.1.1:5000 "
             "ttl=300\n");
  EXPECT_EQ(run.run_to_end(), 1);
  const std::vector<std::string> m = run.process().messages();
  EXPECT_TRUE(has_line(m, "output4: ttl=300 is not allowed: ttl takes a number from 0 to 255."));
  // Nothing was tuned: the line ends start-up before the network and the tuner.
  EXPECT_EQ(count_starting(m, "Output 1:"), 0);
}

// Players that nobody here wrote: ffmpeg takes each output of the multicast
// example from its group as RTP, as any receiver on the network would, and
// ffprobe decodes what it wrote: the two programmes of one transponder, each
// group with only its own.
TEST(OutputsPlayers, TheMulticastExampleSendsTwoProgrammesThatFfprobeDecodes) {
  const std::string ffmpeg = find_program("ffmpeg");
  const std::string ffprobe = find_program("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  const TestCard card(true);  // programme 1 with video and audio, programme 2 a tone
  ASSERT_EQ(card.problem(), "");
  TempDir scratch;
  const std::string example = read_whole_file(std::string(EXAMPLES_DIR) + "/multicast/tesmira.ini");
  ASSERT_NE(example.find("\noutput2 = 239.1.1.2:5000 "), std::string::npos);
  SimRun run(kTunedDefaultSky + without_machine_lines(example), test_card_transponder(card.path()));
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> m = run.process().messages();
  EXPECT_TRUE(has_line(m, "Output 1: RTP to 239.1.1.1:5000, ttl 2, service 1"));
  EXPECT_TRUE(has_line(m, "Output 2: RTP to 239.1.1.2:5000, ttl 2, service 2"));
  Process tv;
  Process radio;
  auto receive = [&](Process& p, const std::string& group, const std::string& file) {
    return p.start({ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                    "rtp://" + group + ":5000?timeout=20000000", "-map", "0", "-c", "copy", "-t",
                    "3", "-f", "mpegts", scratch.file(file)},
                   scratch.path());
  };
  ASSERT_TRUE(receive(tv, "239.1.1.1", "tv.ts"));
  ASSERT_TRUE(receive(radio, "239.1.1.2", "radio.ts"));
  ASSERT_EQ(tv.wait_exit(), 0) << joined(tv.messages());
  ASSERT_EQ(radio.wait_exit(), 0) << joined(radio.messages());
  auto streams = [&](const std::string& file) { return stream_kinds(ffprobe, scratch, file); };
  EXPECT_EQ(streams("tv.ts"), (std::vector<std::string>{"mp2,audio", "mpeg2video,video"}));
  EXPECT_EQ(streams("radio.ts"), (std::vector<std::string>{"mp2,audio"}));
  EXPECT_EQ(run.stop(), 0);
}

// Two outputs of two of the generator's three programmes, the tuner
// delivering the whole transponder: ffprobe finds in each output's capture
// its own programme, and no other.
TEST(OutputsPlayers, TwoOutputsOfTwoServicesCarryOnlyTheirProgramme) {
  const std::string ffprobe = find_program("ffprobe");
  if (ffprobe.empty()) GTEST_SKIP() << "ffprobe is not installed";
  UdpReceiver one("239.255.2.1", 5000);
  UdpReceiver two("239.255.2.2", 5000);
  ASSERT_TRUE(one.ok() && two.ok());
  SimRun run(kTunedDefaultSky +
                 "pids = 8192\n"
                 "output1 = 239.255.2.1:5000 service=1 udp\n"
                 "output2 = 239.255.2.2:5000 service=2\n",
             kNamedProgrammesTransponder);
  ASSERT_TRUE(run.start_up());
  const std::vector<std::string> m = run.process().messages();
  EXPECT_TRUE(has_line(m, "Output 1: UDP to 239.255.2.1:5000, ttl 2, service 1"));
  EXPECT_TRUE(has_line(m, "Output 2: RTP to 239.255.2.2:5000, ttl 2, service 2"));
  TempDir scratch;
  // Some 2000 packets of each: many rounds of its tables.
  const auto capture = [&](UdpReceiver& r, size_t header, const std::string& file) {
    std::string ts;
    for (int i = 0; i < 300; ++i) {
      const std::optional<Datagram> d = r.next();
      if (!d || d->bytes.size() < header) return false;
      ts += d->bytes.substr(header);
    }
    scratch.write(file, ts);
    return true;
  };
  ASSERT_TRUE(capture(one, 0, "one.ts"));
  ASSERT_TRUE(capture(two, 12, "two.ts"));
  const auto programmes = [&](const std::string& file) {
    Process p;
    EXPECT_TRUE(p.start(
        {ffprobe, "-v", "quiet", "-show_programs", "-show_entries",
         "program=program_id,pmt_pid:program_stream=id", "-of", "compact", scratch.file(file)},
        scratch.path()));
    EXPECT_EQ(p.wait_exit(), 0) << joined(p.messages());
    std::vector<std::string> lines;
    // Each programme's line, less its streams' dispositions.
    for (const std::string& line : p.messages()) {
      if (line.rfind("program|", 0) == 0) lines.push_back(line.substr(0, line.find("disposition")));
    }
    return lines;
  };
  // Programme n: its map on 4095 + n, its counter stream on 0xFF + n.
  EXPECT_EQ(programmes("one.ts"),
            (std::vector<std::string>{"program|program_id=1|pmt_pid=4096|stream|id=0x100|"}));
  EXPECT_EQ(programmes("two.ts"),
            (std::vector<std::string>{"program|program_id=2|pmt_pid=4097|stream|id=0x101|"}));
  EXPECT_EQ(run.stop(), 0);
}

// VLC and multicat, each recording one group of the multicast example as a
// receiver on the network would: ffprobe decodes each programme from what
// they wrote.
TEST(OutputsPlayers, VlcAndMulticatRecordWhatFfprobeDecodes) {
  const std::string cvlc = find_program("cvlc");
  const std::string multicat = find_program("multicat");
  const std::string ffprobe = find_program("ffprobe");
  if (cvlc.empty() || multicat.empty() || ffprobe.empty() || find_program("unshare").empty()) {
    GTEST_SKIP() << "cvlc, multicat, ffprobe or unshare is not installed";
  }
  const TestCard card(true);
  ASSERT_EQ(card.problem(), "");
  TempDir scratch;
  ::chmod(scratch.path().c_str(), 0777);  // VLC writes there as nobody
  const std::string example = read_whole_file(std::string(EXAMPLES_DIR) + "/multicast/tesmira.ini");
  SimRun run(kTunedDefaultSky + without_machine_lines(example), test_card_transponder(card.path()));
  ASSERT_TRUE(run.start_up());
  Process vlc;
  ASSERT_TRUE(
      vlc.start(as_nobody({find_program("env"), "HOME=" + scratch.path(), cvlc, "-I", "dummy",
                           "rtp://@239.1.1.1:5000",
                           "--sout=#std{access=file,mux=ts,dst=" + scratch.file("tv.ts") + "}"}),
                scratch.path()));
  // Three seconds of the 27 MHz clock; multicat takes the RTP and writes
  // the transport stream.
  Process mc;
  ASSERT_TRUE(mc.start({multicat, "-d", "81000000", "@239.1.1.2:5000", scratch.file("radio.ts")},
                       scratch.path()));
  // A live stream has no end: VLC records until told to stop, which it
  // does as at a file's end.
  ASSERT_TRUE(poll_until([&] { return scratch.read("tv.ts").size() >= 500000; }))
      << joined(vlc.messages());
  vlc.signal(SIGTERM);
  ASSERT_EQ(vlc.wait_exit(), 0) << joined(vlc.messages());
  ASSERT_EQ(mc.wait_exit(), 0) << joined(mc.messages());
  EXPECT_EQ(stream_kinds(ffprobe, scratch, "tv.ts"),
            (std::vector<std::string>{"mp2,audio", "mpeg2video,video"}));
  EXPECT_EQ(stream_kinds(ffprobe, scratch, "radio.ts"), (std::vector<std::string>{"mp2,audio"}));
  EXPECT_EQ(run.stop(), 0);
}

// A capture of the interface, by tcpdump, as the datagrams left: the IP
// header's TTL and TOS, and the RTP header and payload of each, as
// tcpdump decodes them, and the version bits from the captured bytes.
TEST(Outputs, ACaptureShowsTheRtpHeadersPayloadsTtlAndTos) {
  const std::string tcpdump = find_program("tcpdump");
  if (tcpdump.empty()) GTEST_SKIP() << "tcpdump is not installed";
  if (std::getenv("TESMIRA_NETNS_USER") != nullptr) {
    GTEST_SKIP() << "tcpdump cannot give up root in a user namespace: the tests need root";
  }
  TempDir scratch;
  constexpr int kCaptured = 300;
  Process capture;
  ASSERT_TRUE(capture.start({tcpdump, "-i", "lo", "-nn", "-U", "-c", std::to_string(kCaptured),
                             "-w", scratch.file("out.pcap"), "udp and dst port 5030"},
                            scratch.path()));
  ASSERT_TRUE(capture.wait_for_substr("listening on lo")) << joined(capture.messages());
  SimRun run(kTunedDefaultSky + "pids = 256\noutput1 = 239.255.3.1:5030 ttl=5 tos=104\n");
  ASSERT_TRUE(run.start_up());
  ASSERT_EQ(capture.wait_exit(), 0) << joined(capture.messages());
  EXPECT_EQ(run.stop(), 0);

  // The version bits, from the file: pcap's header, then per datagram its
  // record header, Ethernet (the loopback's), IPv4 and UDP.
  const std::string pcap = read_whole_file(scratch.file("out.pcap"));
  ASSERT_GE(pcap.size(), 24U);
  int versions_2 = 0;
  for (size_t at = 24; at + 16 <= pcap.size();) {
    uint32_t captured = 0;
    std::memcpy(&captured, pcap.data() + at + 8, 4);  // this host's order, as tcpdump wrote it
    const size_t ip = at + 16 + 14;
    const size_t rtp = ip + size_t{4} * (static_cast<uint8_t>(pcap[ip]) & 0x0F) + 8;
    if (rtp < pcap.size() && (static_cast<uint8_t>(pcap[rtp]) >> 6) == 2) ++versions_2;
    at += 16 + captured;
  }
  EXPECT_EQ(versions_2, kCaptured);

  // tcpdump's own reading: "IP (tos 0x68, ttl 5, ...)" and then
  // "... > 239.255.3.1.5030: udp/rtp PAYLOAD cPT  SEQUENCE TIMESTAMP".
  Process read;
  ASSERT_TRUE(read.start({tcpdump, "-r", scratch.file("out.pcap"), "-t", "-nn", "-v", "-T", "rtp"},
                         scratch.path()));
  ASSERT_EQ(read.wait_exit(), 0) << joined(read.messages());
  const std::regex ip_line("^IP \\(tos 0x68, ttl 5, .*proto UDP.*");
  const std::regex rtp_line(
      ".* > 239\\.255\\.3\\.1\\.5030: udp/rtp (\\d+) c(\\d+)\\s+(\\d+) (\\d+).*");
  int headers = 0, datagrams = 0, payloads_1316 = 0, breaks = 0, falls = 0;
  uint32_t next_sequence = 0, last_stamp = 0;
  for (const std::string& line : read.messages()) {
    std::smatch m;
    if (std::regex_match(line, ip_line)) ++headers;
    if (!std::regex_match(line, m, rtp_line)) continue;
    EXPECT_EQ(m[2].str(), "33") << line;
    // The datagrams sent together are segmented below the capture point on
    // the loopback: one record then holds n full datagrams, which tcpdump
    // reads as one RTP header and n * 1328 - 12 bytes of payload.
    const int payload = std::stoi(m[1].str());
    int segments = 1;
    if (payload == 1316) {
      ++payloads_1316;
    } else if (payload > 1316 && (payload + 12) % 1328 == 0) {
      segments = (payload + 12) / 1328;
      payloads_1316 += segments;
    }
    const auto sequence = static_cast<uint32_t>(std::stoul(m[3].str()));
    const auto stamp = static_cast<uint32_t>(std::stoul(m[4].str()));
    if (datagrams > 0) {
      if (sequence != next_sequence) ++breaks;
      if (static_cast<int32_t>(stamp - last_stamp) < 0) ++falls;
    }
    ++datagrams;
    next_sequence = (sequence + static_cast<uint32_t>(segments)) & 0xFFFF;
    last_stamp = stamp;
  }
  EXPECT_EQ(headers, kCaptured) << joined(read.messages());
  EXPECT_EQ(datagrams, kCaptured);
  EXPECT_EQ(breaks, 0);
  EXPECT_EQ(falls, 0);
  // Short datagrams only when seven packets take over 5 ms to come.
  EXPECT_GE(payloads_1316 * 100, kCaptured * 95);
  std::printf(
      "capture: %d datagrams, tos 0x68 ttl 5 on %d, RTP version 2 on %d, PT 33, %d with "
      "1316 bytes of payload, sequence breaks %d, timestamp falls %d\n",
      datagrams, headers, versions_2, payloads_1316, breaks, falls);
}

// The interface an output's route leads through goes down and comes back:
// the output says so once with the system's reason, then that it sends
// again, and the other output's datagrams go on throughout, in order.
TEST(Outputs, AnInterfaceThatGoesDownAndComesBackIsSaidOnceAndNothingElseWaits) {
  // A dummy interface where the kernel has them, else one end of a veth pair.
  if (std::system("ip link add t0 type dummy 2>/dev/null") != 0) {
    ASSERT_EQ(std::system("ip link add t0 type veth peer name t1 && ip link set t1 up"), 0);
  }
  // The neighbour is set, so that nothing waits on address resolution.
  const std::string neighbour =
      "ip neigh replace 10.7.0.9 lladdr 02:00:00:00:00:09 dev t0 nud permanent";
  ASSERT_EQ(
      std::system(("ip addr add 10.7.0.1/24 dev t0 && ip link set t0 up && " + neighbour).c_str()),
      0);
  UdpReceiver other("239.255.5.1", 5052);
  ASSERT_TRUE(other.ok());
  SimRun run(kTunedDefaultSky +
             "pids = 256\noutput1 = 10.7.0.9:5050\noutput2 = 239.255.5.1:5052\n");
  ASSERT_TRUE(run.start_up());
  RtpCheck check;
  ASSERT_NO_FATAL_FAILURE(receive(other, check, 100));
  ASSERT_EQ(std::system("ip link set t0 down"), 0);
  const std::string failed =
      "Output 1: sending to 10.7.0.9:5050 failed: Network is unreachable; it goes on trying, "
      "and counts the failed sends.";
  ASSERT_TRUE(poll_until([&] { return run.process().count(failed) > 0; },
                         [&] {
                           if (const std::optional<Datagram> d = other.next(20ms)) check.feed(*d);
                         }))
      << joined(run.process().messages());
  ASSERT_NO_FATAL_FAILURE(receive(other, check, 300)) << "while the interface is down";
  ASSERT_EQ(std::system(("ip link set t0 up && " + neighbour).c_str()), 0);
  const std::string again = "Output 1: sending to 10.7.0.9:5050 again, after ";
  ASSERT_TRUE(poll_until(
      [&] {
        const std::vector<std::string> m = run.process().messages();
        return std::any_of(m.begin(), m.end(),
                           [&](const std::string& l) { return l.rfind(again, 0) == 0; });
      },
      [&] {
        if (const std::optional<Datagram> d = other.next(20ms)) check.feed(*d);
      }))
      << joined(run.process().messages());
  ASSERT_NO_FATAL_FAILURE(receive(other, check, 100));
  EXPECT_EQ(run.process().count(failed), 1) << joined(run.process().messages());
  EXPECT_EQ(count_starting(run.process().messages(), again), 1);
  EXPECT_EQ(count_starting(run.process().messages(), "Output 1: sending to"), 2);
  EXPECT_EQ(check.summary().fault, "");
  EXPECT_EQ(check.summary().sequence_breaks, 0U) << "the other output was held up";
  EXPECT_EQ(check.counters().fault(), "");
  EXPECT_EQ(run.stop(), 0);
}

// A route whose MTU is below one datagram refuses the system's segmenting
// of a batch; the batches then go as separate messages, each datagram
// fragmented on the way and whole at the receiver, none lost.
TEST(Outputs, WhereTheRouteRefusesSegmentingTheDatagramsStillGoWholeAndInOrder) {
  ASSERT_EQ(std::system("ip route add 239.255.6.0/24 dev lo mtu 1000"), 0);
  UdpReceiver rtp("239.255.6.1", 5060);
  ASSERT_TRUE(rtp.ok());
  // Deliveries of 64 packets: nine datagrams each, sent as one batch.
  SimRun run(kTunedDefaultSky + "pids = 256\noutput1 = 239.255.6.1:5060\n", "block_packets = 64\n");
  ASSERT_TRUE(run.start_up());
  RtpCheck check;
  ASSERT_NO_FATAL_FAILURE(receive(rtp, check, 500));
  EXPECT_EQ(check.summary().fault, "");
  EXPECT_EQ(check.summary().sequence_breaks, 0U);
  // Nine full datagrams a delivery, and its last packet alone once it has
  // waited 5 ms for the next delivery, 24 ms away.
  EXPECT_GE(check.summary().full * 100, check.summary().datagrams * 85);
  EXPECT_EQ(check.counters().fault(), "");
  EXPECT_EQ(count_starting(run.process().messages(), "Output 1: sending to"), 0)
      << "no send failed";
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace tesmira::e2e
