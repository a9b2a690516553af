// Real players against a test card served by the program from the simulated
// receiver: each must accept the header, demultiplex the stream and decode it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "server_e2e.h"
#include "sim_run.h"
#include "test_card.h"

namespace tesmira::e2e {
namespace {

bool contains_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// The command that runs VLC on `url` without a window or sound, each input
// for `seconds`, as a user that is not root (which VLC refuses); empty when a
// tool for it is missing. Its home is made in `scratch`.
void vlc_argv(TempDir& scratch, const std::string& cvlc, const std::string& url, int seconds,
              std::vector<std::string>& argv) {
  argv.clear();
  const std::string home = scratch.file("vlc-home");
  ASSERT_EQ(::mkdir(home.c_str(), 0777), 0);
  ::chmod(scratch.path().c_str(), 0755);
  ::chmod(home.c_str(), 0777);
  if (::geteuid() == 0) {
    const std::string setpriv = find_program("setpriv");
    if (setpriv.empty()) return;
    argv = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  }
  const std::string env = find_program("env");
  if (env.empty()) {
    argv.clear();
    return;
  }
  for (const std::string& a :
       {env, "HOME=" + home, cvlc, std::string("-I"), std::string("dummy"),
        std::string("--avcodec-hw=none"), std::string("--vout=vdummy"),
        std::string("--aout=adummy"), std::string("-vv"), "--run-time=" + std::to_string(seconds),
        std::string("--play-and-exit"), url}) {
    argv.push_back(a);
  }
}

class Players : public testing::Test {
 protected:
  static void SetUpTestSuite() { card_ = std::make_unique<TestCard>(); }
  static void TearDownTestSuite() { card_.reset(); }

  // Starts the program on the card; `ini` comes first, so it wins.
  void serve(const std::string& ini = "") {
    ASSERT_TRUE(card_->problem().empty()) << card_->problem();
    run_ = std::make_unique<SimRun>(ini + kTunedDefaultSky + "pids = 0 17 4096 256 257\n",
                                    test_card_transponder(card_->path()));
    ASSERT_TRUE(run_->start_up());
    url_ = "http://127.0.0.1:" + std::to_string(run_->port()) + "/";
  }

  void vlc_command(const std::string& cvlc, const std::string& url,
                   std::vector<std::string>& argv) {
    vlc_argv(scratch_, cvlc, url, 10, argv);
  }

  static std::unique_ptr<TestCard> card_;
  std::unique_ptr<SimRun> run_;
  std::string url_;
  TempDir scratch_;
};

std::unique_ptr<TestCard> Players::card_;

// Skips the test when `name` is not installed; else `var` is its path.
#define NEED_PROGRAM(var, name)               \
  const std::string var = find_program(name); \
  if ((var).empty()) GTEST_SKIP() << (name) << " is not installed"

TEST_F(Players, CurlGetsTheHeaderAndTheStream) {
  NEED_PROGRAM(curl, "curl");
  serve();
  Process p;
  ASSERT_TRUE(p.start(
      {curl, "-sS", "-m", "3", "-D", scratch_.file("headers"), "-o", scratch_.file("body"), url_},
      scratch_.path()));
  // The stream never ends: curl stops at its time limit (28).
  EXPECT_EQ(p.wait_exit(), 28) << joined(p.messages());
  EXPECT_EQ(scratch_.read("headers"), kHeader);
  const std::string body = scratch_.read("body");
  ASSERT_GE(body.size(), 10 * kPacketBytes);
  for (size_t i = 0; i + kPacketBytes <= body.size(); i += kPacketBytes) {
    ASSERT_EQ(body[i], 0x47) << "no packet start at byte " << i;
  }
}

TEST_F(Players, FfprobeListsTheVideoAndTheAudio) {
  NEED_PROGRAM(ffprobe, "ffprobe");
  serve();
  Process p;
  ASSERT_TRUE(p.start({ffprobe, "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                       "-of", "csv=p=0", url_},
                      scratch_.path()));
  ASSERT_EQ(p.wait_exit(), 0) << joined(p.messages());
  const std::vector<std::string> out = p.messages();
  EXPECT_TRUE(contains_line(out, "mpeg2video,video")) << joined(out);
  EXPECT_TRUE(contains_line(out, "mp2,audio")) << joined(out);
}

// The settings page's recipe for finding a service's PIDs: the whole
// transponder (PID 8192), and ffprobe lists each program with its PIDs.
TEST_F(Players, FfprobeListsTheProgramsOfTheWholeTransponder) {
  NEED_PROGRAM(ffprobe, "ffprobe");
  serve("pids = 8192\n");
  const std::string entries =
      "program=program_id,pmt_pid,pcr_pid:program_tags=service_name:program_stream=id,codec_type,"
      "codec_name";
  Process p;
  ASSERT_TRUE(p.start(
      {ffprobe, "-v", "quiet", "-show_programs", "-show_entries", entries, "-of", "compact", url_},
      scratch_.path()));
  ASSERT_EQ(p.wait_exit(), 0) << joined(p.messages());
  const std::vector<std::string> out = p.messages();
  EXPECT_TRUE(contains_line(out, "program|program_id=1|pmt_pid=4096|pcr_pid=256|")) << joined(out);
  EXPECT_TRUE(contains_line(out, "codec_type=video|id=0x100")) << joined(out);
  EXPECT_TRUE(contains_line(out, "stream|codec_name=mp2|codec_type=audio|id=0x101")) << joined(out);
}

// What ffprobe tells of each programme and its streams, a line each.
const std::string kProgrammeEntries =
    "program=program_id,pmt_pid,pcr_pid:program_tags=service_name,service_provider:program_"
    "stream=id,codec_type,codec_name";

// ffprobe's tags of the programme at `position` in the PAT, named by the
// simulated receiver's SDT.
std::string tags(int position) {
  const SdtName& n = kSdtNames.at(static_cast<size_t>(position));
  return "tag:service_name=" + std::string(n.service) +
         "|tag:service_provider=" + std::string(n.provider) + "|";
}

// The card of two programmes, a television and a radio one, whose SDT the
// simulated receiver replaces with its own, which names them in two
// character sets: ffprobe lists both on the whole transponder, with their
// names decoded, and decodes their streams.
TEST(PlayersOfTwoProgrammes, FfprobeListsBothProgrammesWithTheirNames) {
  NEED_PROGRAM(ffprobe, "ffprobe");
  const TestCard card(true);
  ASSERT_TRUE(card.problem().empty()) << card.problem();
  SimRun run("pids = 8192\n" + kTunedDefaultSky, test_card_transponder(card.path()) + "sdt = 1\n");
  ASSERT_TRUE(run.start_up());
  TempDir scratch;
  Process p;
  ASSERT_TRUE(p.start({ffprobe, "-v", "quiet", "-show_programs", "-show_entries", kProgrammeEntries,
                       "-of", "compact", "http://127.0.0.1:" + std::to_string(run.port()) + "/"},
                      scratch.path()));
  ASSERT_EQ(p.wait_exit(), 0) << joined(p.messages());
  const std::vector<std::string> out = p.messages();
  EXPECT_TRUE(contains_line(out, "program|program_id=1|pmt_pid=4096|pcr_pid=256|" + tags(0)))
      << joined(out);
  EXPECT_TRUE(contains_line(out, "program|program_id=2|pmt_pid=4097|pcr_pid=258|" + tags(1)))
      << joined(out);
  EXPECT_TRUE(contains_line(out, "stream|codec_name=mpeg2video|codec_type=video|id=0x100"))
      << joined(out);
  EXPECT_TRUE(contains_line(out, "stream|codec_name=mp2|codec_type=audio|id=0x101")) << joined(out);
  EXPECT_TRUE(contains_line(out, "stream|codec_name=mp2|codec_type=audio|id=0x102")) << joined(out);
  EXPECT_EQ(run.stop(), 0);
}

// The generator's three programmes and their names, in a capture of the whole
// transponder as the client received it (ffprobe would wait for the counter
// streams' timestamps on the live stream).
TEST(PlayersOfTwoProgrammes, FfprobeListsTheGeneratorsProgrammesInACapture) {
  NEED_PROGRAM(ffprobe, "ffprobe");
  SimRun run("pids = 8192\n" + kTunedDefaultSky, kNamedProgrammesTransponder);
  ASSERT_TRUE(run.start_up());
  TcpClient client;
  ASSERT_TRUE(connect_to_stream(client, run.port()));
  constexpr size_t kCapture = 2000 * kPacketBytes;  // twenty rounds of the tables
  const std::string capture = client.read_exactly(kCapture);
  ASSERT_EQ(capture.size(), kCapture);
  client.close();
  TempDir scratch;
  scratch.write("capture.ts", capture);
  Process p;
  ASSERT_TRUE(p.start({ffprobe, "-v", "quiet", "-show_programs", "-show_entries", kProgrammeEntries,
                       "-of", "compact", scratch.file("capture.ts")},
                      scratch.path()));
  ASSERT_EQ(p.wait_exit(), 0) << joined(p.messages());
  const std::vector<std::string> out = p.messages();
  for (int i = 0; i < 3; ++i) {
    // Programme i + 1: its map on 4096 + i, its counter stream on 0x100 + i.
    const std::string programme = "program|program_id=" + std::to_string(i + 1) +
                                  "|pmt_pid=" + std::to_string(4096 + i) + "|pcr_pid=8191|" +
                                  tags(i) + "stream|codec_name=bin_data|codec_type=data|id=0x10" +
                                  std::to_string(i) + "|";
    EXPECT_TRUE(contains_line(out, programme)) << programme << "\n" << joined(out);
  }
  EXPECT_EQ(run.stop(), 0);
}

// The card of two programmes served on the viewers' port, with the SDT.
struct TwoProgrammesRun {
  explicit TwoProgrammesRun(const TestCard& card)
      : run("pids = 0\n" + kTunedDefaultSky + "http_port = " + std::to_string(http.port()) + "\n",
            test_card_transponder(card.path()) + "sdt = 1\n") {}
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http.port()) + path;
  }
  PortReservation http;
  SimRun run;
};

// A viewer of each programme at once: ffprobe lists that programme alone,
// and ffmpeg decodes it.
TEST(PlayersOfTwoProgrammes, EachProgrammesViewerGetsItAloneAndItDecodes) {
  NEED_PROGRAM(ffprobe, "ffprobe");
  NEED_PROGRAM(ffmpeg, "ffmpeg");
  const TestCard card(true);
  ASSERT_TRUE(card.problem().empty()) << card.problem();
  TwoProgrammesRun r(card);
  ASSERT_TRUE(r.run.start_up());
  TempDir scratch;
  Process probe_one, probe_two;
  ASSERT_TRUE(probe_one.start({ffprobe, "-v", "quiet", "-show_programs", "-show_entries",
                               kProgrammeEntries, "-of", "compact", r.url("/service/1")},
                              scratch.path()));
  ASSERT_TRUE(probe_two.start({ffprobe, "-v", "quiet", "-show_programs", "-show_entries",
                               kProgrammeEntries, "-of", "compact", r.url("/service/2")},
                              scratch.path()));
  ASSERT_EQ(probe_one.wait_exit(), 0) << joined(probe_one.messages());
  ASSERT_EQ(probe_two.wait_exit(), 0) << joined(probe_two.messages());
  const std::vector<std::string> one = probe_one.messages();
  const std::vector<std::string> two = probe_two.messages();
  // Its PAT, PMT and streams: no SDT, which names the transponder's others.
  EXPECT_TRUE(contains_line(one, "program|program_id=1|pmt_pid=4096|pcr_pid=256|stream|"))
      << joined(one);
  EXPECT_TRUE(contains_line(one, "stream|codec_name=mpeg2video|codec_type=video|id=0x100"))
      << joined(one);
  EXPECT_TRUE(contains_line(one, "stream|codec_name=mp2|codec_type=audio|id=0x101")) << joined(one);
  EXPECT_FALSE(contains_line(one, "program_id=2")) << joined(one);
  EXPECT_FALSE(contains_line(one, "id=0x102")) << joined(one);
  EXPECT_TRUE(contains_line(two, "program|program_id=2|pmt_pid=4097|pcr_pid=258|stream|"))
      << joined(two);
  EXPECT_TRUE(contains_line(two, "stream|codec_name=mp2|codec_type=audio|id=0x102")) << joined(two);
  EXPECT_FALSE(contains_line(two, "program_id=1")) << joined(two);
  EXPECT_FALSE(contains_line(two, "codec_type=video")) << joined(two);

  Process decode_one, decode_two;
  for (auto [p, path] :
       {std::pair{&decode_one, "/service/1"}, std::pair{&decode_two, "/service/2"}}) {
    ASSERT_TRUE(p->start(
        {ffmpeg, "-nostdin", "-v", "error", "-i", r.url(path), "-t", "2", "-f", "null", "-"},
        scratch.path()));
  }
  EXPECT_EQ(decode_one.wait_exit(), 0) << joined(decode_one.messages());
  EXPECT_EQ(joined(decode_one.messages()), "");
  EXPECT_EQ(decode_two.wait_exit(), 0) << joined(decode_two.messages());
  EXPECT_EQ(joined(decode_two.messages()), "");
  EXPECT_EQ(r.run.stop(), 0);
}

// The playlist as players take it: VLC plays every entry in turn, a few
// seconds each, and ffprobe opens every entry's URL.
TEST(PlayersOfTwoProgrammes, VlcAndFfprobeOpenEveryEntryOfThePlaylist) {
  NEED_PROGRAM(ffprobe, "ffprobe");
  NEED_PROGRAM(cvlc, "cvlc");
  const TestCard card(true);
  ASSERT_TRUE(card.problem().empty()) << card.problem();
  TwoProgrammesRun r(card);
  ASSERT_TRUE(r.run.start_up());
  TempDir scratch;
  std::vector<std::string> vlc;
  ASSERT_NO_FATAL_FAILURE(vlc_argv(scratch, cvlc, r.url("/playlist.m3u"), 3, vlc));
  if (vlc.empty()) GTEST_SKIP() << "setpriv or env is not installed";

  // The entries' URLs, from the playlist itself.
  TcpClient c;
  ASSERT_TRUE(c.connect(r.http.port()));
  ASSERT_TRUE(c.send("GET /playlist.m3u HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(r.http.port()) + "\r\n\r\n"));
  std::string answer;
  for (std::string block; !(block = c.read_for(6s)).empty();) answer += block;
  std::vector<std::string> urls;
  std::istringstream lines(answer.substr(answer.find("\r\n\r\n") + 4));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("http://", 0) == 0) urls.push_back(line);
  }
  ASSERT_EQ(urls, (std::vector<std::string>{r.url("/service/1"), r.url("/service/2")})) << answer;
  for (const std::string& url : urls) {
    Process probe;
    ASSERT_TRUE(probe.start(
        {ffprobe, "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", url},
        scratch.path()));
    ASSERT_EQ(probe.wait_exit(), 0) << url << "\n" << joined(probe.messages());
    EXPECT_TRUE(contains_line(probe.messages(), "audio")) << url << "\n"
                                                          << joined(probe.messages());
  }

  Process play;
  ASSERT_TRUE(play.start(vlc, scratch.path()));
  EXPECT_EQ(play.wait_exit(), 0) << joined(play.messages());
  const std::vector<std::string> out = play.messages();
  EXPECT_TRUE(contains_line(out, "Received first picture")) << joined(out);
  Process& p = r.run.process();
  EXPECT_TRUE(p.wait_for_substr(" connected to /service/1 (service 1, pids 0,256,257,4096): "));
  EXPECT_TRUE(p.wait_for_substr(" connected to /service/2 (service 2, pids 0,258,4097): "));
  EXPECT_EQ(r.run.stop(), 0);
}

TEST_F(Players, FfmpegDecodesWithoutError) {
  NEED_PROGRAM(ffmpeg, "ffmpeg");
  serve();
  Process p;
  ASSERT_TRUE(p.start({ffmpeg, "-nostdin", "-v", "error", "-progress", scratch_.file("progress"),
                       "-i", url_, "-t", "3", "-f", "null", "-"},
                      scratch_.path()));
  ASSERT_EQ(p.wait_exit(), 0) << joined(p.messages());
  EXPECT_EQ(joined(p.messages()), "");  // nothing at error level
  // The last progress report: frames decoded, and a normal end.
  const std::string progress = scratch_.read("progress");
  const size_t at = progress.rfind("frame=");
  ASSERT_NE(at, std::string::npos) << progress;
  EXPECT_GE(std::stoi(progress.substr(at + 6)), 25);
  EXPECT_NE(progress.find("progress=end"), std::string::npos);
}

TEST_F(Players, VlcDemultiplexesAndDecodesAfterItsSecondConnection) {
  NEED_PROGRAM(cvlc, "cvlc");
  // Batches of 2 s: a hand-over that waited for a failing send would take
  // two of them.
  serve("max_buffering_time = 2000\n");
  std::vector<std::string> argv;
  ASSERT_NO_FATAL_FAILURE(vlc_command(cvlc, url_, argv));
  if (argv.empty()) GTEST_SKIP() << "setpriv or env is not installed";
  Process p;
  ASSERT_TRUE(p.start(argv, scratch_.path()));
  ASSERT_TRUE(p.wait_for_substr("main decoder debug: Received first picture"))
      << joined(p.messages());
  EXPECT_TRUE(contains_line(p.messages(), "using demux module \"ts\""));
  EXPECT_TRUE(contains_line(p.messages(), "using audio decoder module"));

  // Its first connection was dropped within the second batch's first quanta.
  const std::optional<int64_t> held =
      ms_between(run_->process().raw_lines(), "Client connected.", "Error on sending data");
  ASSERT_TRUE(held.has_value());
  EXPECT_LT(*held, 3400) << "the first connection held the slot for " << *held << " ms";
  EXPECT_EQ(run_->process().count("Client connected."), 2);
}

TEST_F(Players, MpvDecodesVideoAndAudio) {
  NEED_PROGRAM(mpv, "mpv");
  serve();
  Process p;
  ASSERT_TRUE(p.start(
      {mpv, "--no-config", "--vo=null", "--ao=null", "--length=3", "--msg-level=all=info", url_},
      scratch_.path(), {{"HOME", scratch_.path()}}));
  ASSERT_EQ(p.wait_exit(), 0) << joined(p.messages());
  const std::vector<std::string> out = p.messages();
  EXPECT_TRUE(contains_line(out, "(mpeg2video")) << joined(out);
  EXPECT_TRUE(contains_line(out, "(mp2")) << joined(out);
  EXPECT_TRUE(contains_line(out, "VO: [null] 320x240")) << joined(out);
  EXPECT_TRUE(contains_line(out, "AO: [null]")) << joined(out);
}

TEST_F(Players, GstreamerDecodesVideoAndAudio) {
  NEED_PROGRAM(gst, "gst-launch-1.0");
  serve();
  Process p;
  ASSERT_TRUE(p.start({gst,           "-v",
                       "souphttpsrc", "location=" + url_,
                       "!",           "tsdemux",
                       "name=d",      "d.",
                       "!",           "queue",
                       "!",           "mpegvideoparse",
                       "!",           "avdec_mpeg2video",
                       "!",           "fakesink",
                       "name=video",  "silent=false",
                       "sync=false",  "d.",
                       "!",           "queue",
                       "!",           "mpegaudioparse",
                       "!",           "avdec_mp2float",
                       "!",           "fakesink",
                       "name=audio",  "silent=false",
                       "sync=false"},
                      scratch_.path(), {{"HOME", scratch_.path()}}));
  // Decoded buffers reach both sinks.
  int video = 0;
  int audio = 0;
  ASSERT_TRUE(p.wait_for([&](const std::string& m) {
                 video += m.find("GstFakeSink:video: last-message = chain") != std::string::npos;
                 audio += m.find("GstFakeSink:audio: last-message = chain") != std::string::npos;
                 return video >= 25 && audio >= 25;
               }).has_value())
      << joined(p.messages());
  EXPECT_FALSE(contains_line(p.messages(), "ERROR")) << joined(p.messages());
}

TEST_F(Players, EveryPlayerAtOnceOnTheViewersPort) {
  NEED_PROGRAM(curl, "curl");
  NEED_PROGRAM(ffprobe, "ffprobe");
  NEED_PROGRAM(ffmpeg, "ffmpeg");
  NEED_PROGRAM(mpv, "mpv");
  NEED_PROGRAM(cvlc, "cvlc");
  PortReservation http;
  serve("http_port = " + std::to_string(http.port()) + "\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/";
  std::vector<std::string> vlc;
  ASSERT_NO_FATAL_FAILURE(vlc_command(cvlc, url, vlc));
  if (vlc.empty()) GTEST_SKIP() << "setpriv or env is not installed";

  // All at once, beside the classic client.
  TcpClient classic;
  ASSERT_TRUE(connect_to_stream(classic, run_->port()));
  Process curl_run, probe, decode, play, vlc_run;
  ASSERT_TRUE(curl_run.start(
      {curl, "-sS", "-m", "3", "-D", scratch_.file("headers"), "-o", scratch_.file("body"), url},
      scratch_.path()));
  ASSERT_TRUE(probe.start(
      {ffprobe, "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", url},
      scratch_.path()));
  ASSERT_TRUE(
      decode.start({ffmpeg, "-nostdin", "-v", "error", "-i", url, "-t", "3", "-f", "null", "-"},
                   scratch_.path()));
  ASSERT_TRUE(play.start({mpv, "--no-config", "--vo=null", "--ao=null", "--length=3", url},
                         scratch_.path(), {{"HOME", scratch_.path()}}));
  ASSERT_TRUE(vlc_run.start(vlc, scratch_.path()));

  ASSERT_TRUE(vlc_run.wait_for_substr("main decoder debug: Received first picture"))
      << joined(vlc_run.messages());
  EXPECT_EQ(curl_run.wait_exit(), 28) << joined(curl_run.messages());  // its time limit
  EXPECT_EQ(scratch_.read("headers"),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
            "Connection: close\r\n\r\n");
  const std::string body = scratch_.read("body");
  ASSERT_GE(body.size(), 10 * kPacketBytes);
  for (size_t i = 0; i + kPacketBytes <= body.size(); i += kPacketBytes) {
    ASSERT_EQ(body[i], 0x47) << "no packet start at byte " << i;
  }
  ASSERT_EQ(probe.wait_exit(), 0) << joined(probe.messages());
  EXPECT_TRUE(contains_line(probe.messages(), "video")) << joined(probe.messages());
  EXPECT_TRUE(contains_line(probe.messages(), "audio")) << joined(probe.messages());
  EXPECT_EQ(decode.wait_exit(), 0) << joined(decode.messages());
  EXPECT_EQ(joined(decode.messages()), "");
  EXPECT_EQ(play.wait_exit(), 0) << joined(play.messages());
  // The classic client was served throughout.
  EXPECT_EQ(classic.read_exactly(100 * kPacketBytes).size(), 100 * kPacketBytes);
}

}  // namespace
}  // namespace tesmira::e2e
