/*
 * Checks both halves of the RTSP exchange: RtspReader turns received bytes into requests, and
 * write_rtsp_response turns an answer into bytes. A reader is fed with take() and then asked with
 * next(), both given the current time in milliseconds; next() moves on by at most one request, so
 * callers repeat it until it stops saying complete. The tests cover splits at any byte,
 * interleaved binary frames, deadlines, the end of the stream and the limit on bytes kept ahead.
 * Transport headers are also read and written on their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/satip_rtsp_request.h"
#include "server/satip_rtsp_response.h"

namespace tesmira {
namespace {

using Kind = RtspTransport::Kind;

// The span does not own its bytes. Where a test passes a literal, the temporary string lives only
// to the end of that statement, so the reader must have taken what it needs by the time take()
// returns.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One input and the state the reader must reach with it. The defaults describe a plain OPTIONS
// request for the root with CSeq 1, so a row spells out only the fields up to the last one that
// differs.
struct Case {
  const char* name;
  std::string bytes;
  RtspState state;
  int status = 0;  // for failed
  RtspMethod method = RtspMethod::options;
  const char* path = "/";
  const char* query = "";
  // 0 when the request names no stream, as with / or *, and -1 when the path is something else,
  // including stream numbers outside 1 to 65535.
  int stream_id = 0;
  const char* cseq = "1";
  const char* session = "";
  RtspTransport transport = {};
};

// The last two fields are the interleaved channels. They hold 0 and 1 here, the same pair a TCP
// transport gets when its header names none.
RtspTransport udp(uint16_t rtp, uint16_t rtcp) { return {Kind::udp, rtp, rtcp, 0, 1}; }
RtspTransport tcp(uint8_t rtp, uint8_t rtcp) { return {Kind::tcp, 0, 0, rtp, rtcp}; }
RtspTransport kind(Kind k) { return {k, 0, 0, 0, 1}; }

const std::vector<Case>& cases() {
  // Rows that end in reading are cut short on purpose: one lacks the empty line after its headers,
  // the other has 2 of the 9 body bytes it announced. Neither is an error until time runs out or
  // the stream ends.
  static const std::vector<Case> table = {
      {"options", "OPTIONS rtsp://10.0.0.2:554/ RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::complete},
      {"options star, bare LF", "OPTIONS * RTSP/1.0\nCSeq:  7 \n\n", RtspState::complete, 0,
       RtspMethod::options, "*", "", 0, "7"},
      {"setup udp",
       "SETUP rtsp://10.0.0.2/?src=1&freq=11778&pol=v&msys=dvbs2&sr=27500&pids=0,17 RTSP/1.0\r\n"
       "CSeq: 2\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
       RtspState::complete, 0, RtspMethod::setup, "/",
       "src=1&freq=11778&pol=v&msys=dvbs2&sr=27500&pids=0,17", 0, "2", "", udp(5000, 5001)},
      {"setup tcp on a stream",
       "SETUP rtsp://10.0.0.2/stream=3?pids=0 RTSP/1.0\r\nCSeq: 3\r\nSession: 0a1b2c3d\r\n"
       "Transport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
       RtspState::complete, 0, RtspMethod::setup, "/stream=3", "pids=0", 3, "3", "0a1b2c3d",
       tcp(0, 1)},
      {"play with session parameters",
       "PLAY rtsp://10.0.0.2/stream=1?addpids=18 RTSP/1.0\r\nCSeq: 4\r\n"
       "Session: 12345678;timeout=60\r\n\r\n",
       RtspState::complete, 0, RtspMethod::play, "/stream=1", "addpids=18", 1, "4", "12345678"},
      {"teardown", "TEARDOWN rtsp://h/stream=65535 RTSP/1.0\r\nCSeq: 5\r\nSession: s\r\n\r\n",
       RtspState::complete, 0, RtspMethod::teardown, "/stream=65535", "", 65535, "5", "s"},
      {"describe, absolute path", "DESCRIBE /stream=2 RTSP/1.0\r\nCSeq: 6\r\n\r\n",
       RtspState::complete, 0, RtspMethod::describe, "/stream=2", "", 2, "6"},
      {"get_parameter with a body",
       "GET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 8\r\nContent-Length: 4\r\n\r\nabcd",
       RtspState::complete, 0, RtspMethod::get_parameter, "/", "", 0, "8"},
      {"a query without a path", "SETUP rtsp://h:554?src=1 RTSP/1.0\r\nCSeq: 1\r\n\r\n",
       RtspState::complete, 0, RtspMethod::setup, "/", "src=1"},
      {"no path", "DESCRIBE rtsp://h RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::complete, 0,
       RtspMethod::describe},
      {"another path", "DESCRIBE rtsp://h/desc.xml RTSP/1.0\r\nCSeq: 1\r\n\r\n",
       RtspState::complete, 0, RtspMethod::describe, "/desc.xml", "", -1},
      {"stream 0", "PLAY rtsp://h/stream=0 RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::complete, 0,
       RtspMethod::play, "/stream=0", "", -1},
      {"stream beyond 65535", "PLAY rtsp://h/stream=65536 RTSP/1.0\r\nCSeq: 1\r\n\r\n",
       RtspState::complete, 0, RtspMethod::play, "/stream=65536", "", -1},
      {"unknown method", "ANNOUNCE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::complete, 0,
       RtspMethod::other},
      {"method in lower case", "options * RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::complete, 0,
       RtspMethod::other, "*"},
      {"multicast",
       "SETUP rtsp://h/?src=1 RTSP/1.0\r\nCSeq: 1\r\n"
       "Transport: RTP/AVP;multicast;destination=239.0.0.1;port=5000-5001;ttl=5\r\n\r\n",
       RtspState::complete, 0, RtspMethod::setup, "/", "src=1", 0, "1", "", kind(Kind::multicast)},
      {"first header kept",
       "PLAY rtsp://h/stream=1 RTSP/1.0\r\nCSeq: 1\r\nCSeq: 2\r\n"
       "Session: a\r\nSession: b\r\n\r\n",
       RtspState::complete, 0, RtspMethod::play, "/stream=1", "", 1, "1", "a"},
      {"empty lines before", "\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::complete,
       0, RtspMethod::options, "*"},
      {"still arriving", "SETUP rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n", RtspState::reading},
      {"body still arriving", "GET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 9\r\n\r\nab",
       RtspState::reading},
      {"no CSeq", "OPTIONS * RTSP/1.0\r\n\r\n", RtspState::failed, 400},
      {"bad CSeq", "OPTIONS * RTSP/1.0\r\nCSeq: one\r\n\r\n", RtspState::failed, 400},
      {"empty session", "PLAY * RTSP/1.0\r\nCSeq: 1\r\nSession: ;timeout=5\r\n\r\n",
       RtspState::failed, 400},
      {"other version", "OPTIONS * RTSP/2.0\r\nCSeq: 1\r\n\r\n", RtspState::failed, 505},
      {"control byte in the version", "OPTIONS * RTSP/1.0\x05\r\nCSeq: 1\r\n\r\n",
       RtspState::failed, 400},
      {"HTTP", "GET / HTTP/1.1\r\n\r\n", RtspState::failed, 400},
      {"two spaces", "OPTIONS  * RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::failed, 400},
      {"relative URI", "OPTIONS stream=1 RTSP/1.0\r\nCSeq: 1\r\n\r\n", RtspState::failed, 400},
      {"header without colon", "OPTIONS * RTSP/1.0\r\nCSeq 1\r\n\r\n", RtspState::failed, 400},
      {"folded header", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n x\r\n\r\n", RtspState::failed, 400},
      {"control byte in a value", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nA: \x01\r\n\r\n",
       RtspState::failed, 400},
      {"binary at once", std::string("\x16\x03\x01\x00", 4), RtspState::failed, 400},
      {"body too long", "GET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 8193\r\n\r\n",
       RtspState::failed, 400},
      {"head too long", "OPTIONS * RTSP/1.0\r\nX: " + std::string(8200, 'a'), RtspState::failed,
       400},
  };
  return table;
}

// An ASSERT here returns from this helper alone, so the caller goes on with its next check.
void expect_case(const RtspReader& r, const Case& c) {
  ASSERT_EQ(r.state(), c.state);
  if (c.state == RtspState::failed) {
    EXPECT_EQ(r.status(), c.status);
  }
  // The request's fields are compared only once it is complete; a failed or unfinished one is
  // judged by state and status.
  if (c.state != RtspState::complete) return;
  const RtspRequest& q = r.request();
  EXPECT_EQ(q.method, c.method);
  EXPECT_EQ(q.path, c.path);
  EXPECT_EQ(q.query, c.query);
  EXPECT_EQ(q.stream_id, c.stream_id);
  EXPECT_EQ(q.cseq, c.cseq);
  EXPECT_EQ(q.session, c.session);
  EXPECT_EQ(q.transport, c.transport);
}

TEST(SatipRtspRequest, ReadsRequestsWholeAndByteByByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    RtspReader whole;
    // Everything arrives in one call and a single next() must settle it.
    whole.take(bytes_of(c.bytes), 0);
    whole.next(0);
    expect_case(whole, c);

    RtspReader pieces;
    RtspState state = RtspState::reading;
    // Stops at the first result, since one more next() after complete would look for the following
    // request and put the state back to reading.
    for (size_t i = 0; i < c.bytes.size() && state == RtspState::reading; ++i) {
      pieces.take(bytes_of(c.bytes).subspan(i, 1), 0);
      state = pieces.next(0);
    }
    expect_case(pieces, c);
  }
}

TEST(SatipRtspRequest, TakesRequestsInTurnWithInterleavedFramesBetween) {
  // An RTCP receiver report of 8 bytes on channel 1, a request with a body,
  // empty lines, a request, and the start of a third.
  const std::string frame(
      "$\x01\x00\x08"
      "RRRRRRRR",
      12);
  // Frames stand before, between and after the requests, but not inside one. The first is followed
  // directly by a request, so its length field alone tells where the text begins.
  const std::string stream = frame + "GET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n" +
                             "Content-Length: 2\r\n\r\nhi" + frame + "\r\n" +
                             "PLAY rtsp://h/stream=1 RTSP/1.0\r\nCSeq: 2\r\nSession: s\r\n\r\n" +
                             frame + "TEARDOWN rtsp://h/st";
  // Taken whole, one take() brings two finished requests and the inner loop has to fetch both.
  // Pieces of 1 and 5 bytes split frame headers, header lines and the body.
  for (const size_t piece : {stream.size(), size_t{1}, size_t{5}}) {
    SCOPED_TRACE(piece);
    RtspReader r;
    std::vector<std::string> seen;
    for (size_t at = 0; at < stream.size(); at += piece) {
      r.take(bytes_of(stream).subspan(at, std::min(piece, stream.size() - at)), 0);
      while (r.next(0) == RtspState::complete) seen.push_back(r.request().cseq + r.request().body);
    }
    // Each entry is the CSeq followed by the body: CSeq 1 with the body hi gives 1hi, and the PLAY
    // without a body gives just 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"1hi", "2"}));
    EXPECT_EQ(r.state(), RtspState::reading);
    EXPECT_EQ(r.frames_passed(), 3u);
    // The third never ends.
    EXPECT_EQ(r.end_of_stream(), RtspState::failed);
    EXPECT_EQ(r.status(), 400);
  }
}

TEST(SatipRtspRequest, ARequestBegunRunsOutOfTime) {
  RtspReader r;
  r.take(bytes_of("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n"), 1000);
  ASSERT_EQ(r.next(1000), RtspState::complete);
  // Idle between requests: no deadline.
  EXPECT_EQ(r.next(900'000), RtspState::reading);
  EXPECT_EQ(r.deadline_ms(), 0);
  // The deadline counts from these first bytes at 900'000, not from the previous request at 1000.
  // One millisecond before it the reader still waits; at the deadline itself it gives up with 408.
  r.take(bytes_of("OPTIONS * RT"), 900'000);
  EXPECT_EQ(r.next(900'000 + kRtspRequestWait_ms - 1), RtspState::reading);
  EXPECT_EQ(r.deadline_ms(), 900'000 + kRtspRequestWait_ms);
  EXPECT_EQ(r.next(900'000 + kRtspRequestWait_ms), RtspState::failed);
  EXPECT_EQ(r.status(), 408);
  // Failed stays failed.
  r.take(bytes_of("SP/1.0\r\nCSeq: 4\r\n\r\n"), 900'001);
  EXPECT_EQ(r.next(900'001), RtspState::failed);
}

TEST(SatipRtspRequest, EndOfStreamBetweenRequestsCloses) {
  RtspReader r;
  EXPECT_EQ(r.end_of_stream(), RtspState::closed);
  RtspReader s;
  // The extra empty line after the request does not count as the start of another, so the stream
  // may end here.
  s.take(bytes_of("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n\r\n"), 0);
  ASSERT_EQ(s.next(0), RtspState::complete);
  EXPECT_EQ(s.end_of_stream(), RtspState::closed);
  // The CSeq of a request that fails later is kept for its answer.
  RtspReader t;
  // The line without a colon comes after the CSeq line, so the number was already read when the
  // request fails.
  t.take(bytes_of("OPTIONS * RTSP/1.0\r\nCSeq: 9\r\nbroken\r\n\r\n"), 0);
  ASSERT_EQ(t.next(0), RtspState::failed);
  EXPECT_EQ(t.failed_cseq(), "9");
}

TEST(SatipRtspRequest, ALargeFramePassesOverAndTooMuchAheadFails) {
  // A frame larger than what is kept ahead is passed over as it arrives.
  std::string frame("$\x00\xff\xff", 4);
  frame += std::string(0xffff, 'x');
  RtspReader r;
  r.take(bytes_of(frame + "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"), 0);
  EXPECT_EQ(r.next(0), RtspState::complete);
  // Requests sent ahead beyond what is kept: those kept are served, then 400.
  std::string ahead;
  while (ahead.size() <= kMaxRtspPendingBytes) ahead += "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  RtspReader s;
  s.take(bytes_of(ahead), 0);
  int served = 0;
  while (s.next(0) == RtspState::complete) ++served;
  // Each request is 31 bytes, so more than 400 served means that over 12'400 bytes were kept
  // before the limit took effect.
  EXPECT_GT(served, 400);
  EXPECT_EQ(s.state(), RtspState::failed);
  EXPECT_EQ(s.status(), 400);
}

TEST(SatipRtspRequest, TransportChoices) {
  // Alternatives are split at commas and the first usable one wins, so multicast is reported only
  // when no unicast choice follows. A single port or channel implies the next one: 6000 gives 6000
  // and 6001, which is why 65535 and channel 255 are refused. Port 0 is refused as well.
  const std::vector<std::pair<const char*, RtspTransport>> table = {
      {"RTP/AVP;unicast;client_port=5000-5001", udp(5000, 5001)},
      {"RTP/AVP/UDP;unicast;client_port=6000", udp(6000, 6001)},
      {"rtp/avp;client_port=7000-7003;mode=play", udp(7000, 7003)},
      {"RTP/AVP/TCP;interleaved=0-1", tcp(0, 1)},
      {"RTP/AVP/TCP;unicast;interleaved=4", tcp(4, 5)},
      {"RTP/AVP/TCP;unicast", tcp(0, 1)},
      {"RTP/AVP;multicast;destination=239.1.1.1", kind(Kind::multicast)},
      {"RTP/AVP;multicast, RTP/AVP;unicast;client_port=5000-5001", udp(5000, 5001)},
      {"MP2T/H2221/UDP;client_port=1-2, RTP/AVP/TCP;interleaved=2-3", tcp(2, 3)},
      {"RTP/AVP;unicast", kind(Kind::unsupported)},
      {"RTP/AVP;unicast;client_port=0-1", kind(Kind::unsupported)},
      {"RTP/AVP;unicast;client_port=65535", kind(Kind::unsupported)},
      {"RTP/AVP;unicast;client_port=a-b", kind(Kind::unsupported)},
      {"RTP/AVP/TCP;interleaved=255", kind(Kind::unsupported)},
      {"RTP/AVP/TCP;interleaved=0-256", kind(Kind::unsupported)},
      {"", kind(Kind::unsupported)},
  };
  for (const auto& [value, expected] : table) {
    SCOPED_TRACE(value);
    EXPECT_EQ(read_rtsp_transport(value), expected);
  }
}

TEST(SatipRtspResponse, WritesTheAnswers) {
  struct Case {
    const char* name;
    RtspResponse response;
    std::string bytes;
  };
  // Fields left unset produce no header line, so each response sets only what its expected text
  // shows. The status is 200 unless set.
  RtspResponse options;
  options.cseq = "1";
  options.public_methods = true;
  RtspResponse setup;
  setup.cseq = "2";
  setup.session = "0a1b2c3d";
  setup.stream_id = 3;
  setup.transport = write_rtsp_transport(udp(5000, 5001), "10.0.0.9", 6970);
  RtspResponse describe;
  describe.cseq = "3";
  describe.content_base = "rtsp://10.0.0.2/";
  describe.content_type = "application/sdp";
  describe.body = "v=0\r\n";
  RtspResponse bad;
  bad.status = 400;
  bad.cseq = "4";
  bad.check_syntax = "freq";
  RtspResponse busy;
  busy.status = 503;
  // The rows copy the responses, so these must be filled in before the table is built.
  const std::vector<Case> table = {
      {"options", options,
       "RTSP/1.0 200 OK\r\nCSeq: 1\r\n"
       "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n"},
      {"setup", setup,
       "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 0a1b2c3d;timeout=60\r\n"
       "Transport: RTP/AVP;unicast;destination=10.0.0.9;client_port=5000-5001;"
       "server_port=6970-6971\r\ncom.ses.streamID: 3\r\n\r\n"},
      {"describe", describe,
       "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: rtsp://10.0.0.2/\r\n"
       "Content-Type: application/sdp\r\nContent-Length: 5\r\n\r\nv=0\r\n"},
      {"bad query", bad, "RTSP/1.0 400 Bad Request\r\nCSeq: 4\r\nCheck-Syntax: freq\r\n\r\n"},
      {"busy", busy, "RTSP/1.0 503 Service Unavailable\r\n\r\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_rtsp_response(c.response), c.bytes);
  }
  // Over TCP the data shares the RTSP connection, so the address and server port passed here do
  // not appear in the text.
  EXPECT_EQ(write_rtsp_transport(tcp(2, 3), "10.0.0.9", 0), "RTP/AVP/TCP;interleaved=2-3");
  EXPECT_EQ(rtsp_reason(454), "Session Not Found");
  // A status without a text of its own falls back to a general word.
  EXPECT_EQ(rtsp_reason(599), "Error");
}

}  // namespace
}  // namespace tesmira
