/*
 * Checks the text that describes a stream to clients: the one-line tuner report and the SDP that
 * carries it. Tunings are built by reading real queries, so what a query leaves out reaches the
 * writers just as it would from a client. The SDP test then embeds such a report in a full
 * description.
 */
#include "server/satip_sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmira {
namespace {

SatipTuning tuning_of(const std::string& query) {
  SatipQuery q;
  std::string bad;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(read_satip_query(query, q, bad)) << bad;
  return q.tuning;
}

TEST(SatipSdp, TheTunerReportSaysTheStateInItsOrder) {
  struct Case {
    const char* query;
    int level;
    bool lock;
    int quality;
    SatipPids pids;
    const char* report;
  };
  // Level and quality are held to 0 to 255 and 0 to 15: 300 with 99 is written as 255 and 15, and
  // -5 with -1 as 0 and 0.
  const std::vector<Case> table = {
      {"src=1&freq=12402&pol=v&ro=0.35&msys=dvbs&mtype=qpsk&plts=off&sr=27500&fec=34",
       240,
       true,
       7,
       {false, {0, 16, 50, 201, 301}},
       "ver=1.0;src=1;tuner=1,240,1,7,12402,v,dvbs,qpsk,off,0.35,27500,34;pids=0,16,50,201,301"},
      // What the query left out is written empty, src and msys as defaulted.
      {"freq=10714.25&pol=h&sr=22000",
       0,
       false,
       0,
       {false, {}},
       "ver=1.0;src=1;tuner=1,0,0,0,10714.25,h,dvbs,,,,22000,;pids=none"},
      {"src=2&freq=11778&pol=v&msys=dvbs2&mtype=8psk&plts=on&ro=0.20&sr=27500&fec=23",
       300,
       true,
       99,
       {true, {}},
       "ver=1.0;src=2;tuner=1,255,1,15,11778,v,dvbs2,8psk,on,0.20,27500,23;pids=all"},
      {"freq=11778&pol=l&sr=27500",
       -5,
       false,
       -1,
       {false, {18}},
       "ver=1.0;src=1;tuner=1,0,0,0,11778,l,dvbs,,,,27500,;pids=18"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.query);
    SatipStreamState s;
    s.tuning = tuning_of(c.query);
    s.level = c.level;
    s.lock = c.lock;
    s.quality = c.quality;
    s.pids = c.pids;
    EXPECT_EQ(satip_tuner_report(s), c.report);
  }
}

TEST(SatipSdp, DescribesOneStream) {
  SatipDescription d;
  d.server_ip = "192.168.128.5";
  d.session_id = "123456";
  d.version = 1;
  d.stream_id = 2;
  d.state.tuning = tuning_of("freq=12402&pol=v&sr=27500&fec=34");
  d.state.level = 240;
  d.state.lock = true;
  d.state.quality = 7;
  d.state.pids = {false, {0, 16}};
  const std::string report = "ver=1.0;src=1;tuner=1,240,1,7,12402,v,dvbs,,,,27500,34;pids=0,16";
  const std::string head =
      "v=0\r\no=- 123456 1 IN IP4 192.168.128.5\r\ns=SatIPServer:1 1\r\nt=0 0\r\n"
      "m=video 0 RTP/AVP 33\r\nc=IN IP4 0.0.0.0\r\na=control:stream=2\r\na=fmtp:33 " +
      report + "\r\n";
  EXPECT_EQ(write_satip_sdp(d), head + "a=inactive\r\n");
  // Only the last line depends on playing, so the same head serves both checks.
  d.playing = true;
  EXPECT_EQ(write_satip_sdp(d), head + "a=sendonly\r\n");
}

}  // namespace
}  // namespace tesmira
