/*
 * Feeds request heads to a RequestReader and checks the state, status and parsed request that
 * result, then checks the text of responses. Bytes go in through take() together with a time in
 * milliseconds, while poll() and end_of_stream() report that time has passed or that the peer has
 * closed. The table of heads runs twice, whole and one byte at a time, because the verdict must
 * not depend on how the bytes are cut. Time is just a number passed in, so the timeout tests do
 * not wait.
 */
#include "server/http_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/http_response.h"

namespace tesmira {
namespace {

// The span only points into the string and does not own it. A temporary made from a literal lives
// to the end of the full expression, so passing the result straight to take() works, but keeping
// the span in a variable would leave it dangling.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The defaults let a row stop early: a complete case that names no more expects GET of the stream
// at "/" with no query and no host. The request fields are compared only for complete heads, the
// status only for failed ones.
struct Case {
  const char* name;
  std::string head;
  RequestState state;
  int status = 0;  // for failed
  HttpMethod method = HttpMethod::get;
  HttpRoute route = HttpRoute::stream;
  const char* path = "/";
  const char* query = "";
  const char* host = "";
};

const std::vector<Case>& cases() {
  // Some rows pin less obvious rules. Of two Host headers the first counts, and header names match
  // in either case, but methods do not. An absolute target gives up its path, while its authority
  // does not become the host. The garbage line fails once its line ends, without waiting for the
  // blank line, and the binary bytes fail with no line end at all.
  static const std::vector<Case> table = {
      {"complete", "GET / HTTP/1.1\r\nHost: box:8080\r\nUser-Agent: x\r\n\r\n",
       RequestState::complete, 0, HttpMethod::get, HttpRoute::stream, "/", "", "box:8080"},
      {"bare LF", "GET / HTTP/1.0\nHost:  box \n\n", RequestState::complete, 0, HttpMethod::get,
       HttpRoute::stream, "/", "", "box"},
      {"no headers", "GET /metrics HTTP/1.0\r\n\r\n", RequestState::complete, 0, HttpMethod::get,
       HttpRoute::metrics, "/metrics"},
      {"HEAD", "HEAD /status.json HTTP/1.1\r\nhost: a\r\nHOST: b\r\n\r\n", RequestState::complete,
       0, HttpMethod::head, HttpRoute::status_json, "/status.json", "", "a"},
      {"query kept apart", "GET /?pids=0,17 HTTP/1.1\r\n\r\n", RequestState::complete, 0,
       HttpMethod::get, HttpRoute::stream, "/", "pids=0,17"},
      {"absolute form", "GET http://box:8080/metrics HTTP/1.1\r\n\r\n", RequestState::complete, 0,
       HttpMethod::get, HttpRoute::metrics, "/metrics"},
      {"empty line before", "\r\nGET / HTTP/1.1\r\n\r\n", RequestState::complete},
      {"body not read", "GET / HTTP/1.1\r\n\r\nGARBAGE\x01", RequestState::complete},
      {"bad method", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", RequestState::failed, 405},
      {"method in lower case", "get / HTTP/1.1\r\n\r\n", RequestState::failed, 405},
      {"bad path", "GET /nothing HTTP/1.1\r\n\r\n", RequestState::failed, 404},
      {"bad path under a good one", "GET /metrics/ HTTP/1.1\r\n\r\n", RequestState::failed, 404},
      {"garbage line", "hello\r\n", RequestState::failed, 400},
      {"binary at once", std::string("\x16\x03\x01\x02\x00", 5), RequestState::failed, 400},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", RequestState::failed, 400},
      {"no version", "GET /\r\n\r\n", RequestState::failed, 400},
      {"other version", "GET / HTTP/2.0\r\n\r\n", RequestState::failed, 400},
      {"relative target", "GET metrics HTTP/1.1\r\n\r\n", RequestState::failed, 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost box\r\n\r\n", RequestState::failed, 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : box\r\n\r\n", RequestState::failed, 400},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", RequestState::failed, 400},
      {"control byte in value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", RequestState::failed, 400},
      {"not yet ended", "GET / HTTP/1.1\r\nHost: box\r\n", RequestState::reading},
  };
  return table;
}

void expect_case(const Case& c, const RequestReader& reader) {
  // A failed ASSERT leaves only this helper, so the caller goes on with its next reader or case.
  // It also keeps request() from being read in a state the row did not expect.
  ASSERT_EQ(reader.state(), c.state);
  if (c.state == RequestState::failed) {
    EXPECT_EQ(reader.status(), c.status);
  }
  if (c.state != RequestState::complete) return;
  const HttpRequest& r = reader.request();
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.route, c.route);
  EXPECT_EQ(r.path, c.path);
  EXPECT_EQ(r.query, c.query);
  EXPECT_EQ(r.host, c.host);
}

TEST(RequestReader, JudgesHeadsTakenWholeOrAByteAtATime) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    RequestReader whole(0);
    whole.take(bytes_of(c.head), 10);
    expect_case(c, whole);

    RequestReader split(0);
    for (size_t i = 0; i < c.head.size(); ++i) {
      // The index serves as the clock, one byte each millisecond, which for these short heads
      // stays far below the 5000 ms limit. The loop does not stop at a verdict, so bytes after the
      // end of the head, such as GARBAGE, must leave it unchanged.
      split.take(bytes_of(c.head).subspan(i, 1), static_cast<int64_t>(i));
    }
    expect_case(c, split);
  }
}

TEST(RequestReader, AHeadOfMoreThanItsLimitIsRefused) {
  const std::string start = "GET / HTTP/1.1\r\nX: ";
  const std::string end = "\r\n\r\n";
  struct Size {
    size_t total;
    RequestState state;
  };
  // The limit is inclusive: a head of exactly that many bytes passes, and one byte more fails.
  for (const Size s : {Size{kMaxRequestHeadBytes, RequestState::complete},
                       Size{kMaxRequestHeadBytes + 1, RequestState::failed}}) {
    SCOPED_TRACE(s.total);
    std::string head = start;
    // Pads the header value so that the whole head has exactly the wanted size: start takes 19
    // bytes and end 4, which leaves total - 23 letters.
    head.append(s.total - start.size() - end.size(), 'a');
    head += end;
    RequestReader at_once(0);
    EXPECT_EQ(at_once.take(bytes_of(head), 0), s.state);
    RequestReader in_pieces(0);
    for (size_t at = 0; at < head.size(); at += 1000) {
      // The last piece is shorter than 1000 bytes, and the minimum keeps subspan() inside the
      // head.
      in_pieces.take(bytes_of(head).subspan(at, std::min<size_t>(1000, head.size() - at)), 0);
    }
    EXPECT_EQ(in_pieces.state(), s.state);
    if (s.state == RequestState::failed) {
      EXPECT_EQ(in_pieces.status(), 400);
    }
  }
  // A line that never ends is refused at the limit, not after the wait.
  RequestReader endless(0);
  const std::string blanks(kMaxRequestHeadBytes, ' ');
  EXPECT_EQ(endless.take(bytes_of("GET /" + blanks), 1), RequestState::failed);
  EXPECT_EQ(endless.status(), 400);
}

TEST(RequestReader, AHeadThatComesTooSlowlyTimesOut) {
  // The deadline is counted from the time given at construction: 1000 + 5000 = 6000.
  RequestReader reader(1000);
  EXPECT_EQ(reader.deadline_ms(), 6000);
  EXPECT_EQ(reader.take(bytes_of("GET / HT"), 1000), RequestState::reading);
  EXPECT_EQ(reader.poll(5999), RequestState::reading);
  // Progress does not buy time: these bytes arrive at 5999, and the deadline is still 6000.
  EXPECT_EQ(reader.take(bytes_of("TP/1.1\r\n"), 5999), RequestState::reading);
  EXPECT_EQ(reader.poll(6000), RequestState::failed);
  EXPECT_EQ(reader.status(), 408);
  // What comes later changes nothing.
  EXPECT_EQ(reader.take(bytes_of("\r\n"), 6001), RequestState::failed);
  EXPECT_EQ(reader.status(), 408);

  RequestReader late(0);
  // The deadline itself is already too late, even for a head that arrives complete in that same
  // call.
  EXPECT_EQ(late.take(bytes_of("GET / HTTP/1.1\r\n\r\n"), 5000), RequestState::failed);
  EXPECT_EQ(late.status(), 408);
}

TEST(RequestReader, AnEndOfStreamBeforeTheHead) {
  RequestReader silent(0);
  EXPECT_EQ(silent.end_of_stream(), RequestState::failed);
  EXPECT_EQ(silent.status(), 0);  // a probe: nothing to answer
  RequestReader partial(0);
  // Once some bytes have come there is a peer to answer, so the same close now gives 400 instead
  // of 0.
  partial.take(bytes_of("GET / HTTP/1.1\r\n"), 0);
  EXPECT_EQ(partial.end_of_stream(), RequestState::failed);
  EXPECT_EQ(partial.status(), 400);
  RequestReader done(0);
  done.take(bytes_of("GET / HTTP/1.1\r\n\r\n"), 0);
  // A close after a complete head takes nothing back.
  EXPECT_EQ(done.end_of_stream(), RequestState::complete);
}

TEST(HttpResponse, HeadsAndRefusals) {
  EXPECT_EQ(stream_response_head(),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(document_response_head("application/json", 12),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
            "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
  struct Refusal {
    int status;
    const char* line;
    const char* header;  // one it must carry, or ""
  };
  // The last row, 299, is a status with no refusal of its own; it is answered as 500.
  for (const Refusal r :
       {Refusal{400, "HTTP/1.1 400 Bad Request\r\n", ""},
        Refusal{403, "HTTP/1.1 403 Forbidden\r\n", ""},
        Refusal{404, "HTTP/1.1 404 Not Found\r\n", ""},
        Refusal{405, "HTTP/1.1 405 Method Not Allowed\r\n", "Allow: GET, HEAD\r\n"},
        Refusal{408, "HTTP/1.1 408 Request Timeout\r\n", ""},
        Refusal{503, "HTTP/1.1 503 Service Unavailable\r\n", "Retry-After: 5\r\n"},
        Refusal{299, "HTTP/1.1 500 Internal Server Error\r\n", ""}}) {
    SCOPED_TRACE(r.status);
    const std::string full = error_response(r.status, false);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // response begins with the status line.
    EXPECT_EQ(full.rfind(r.line, 0), 0U) << full;
    // An empty header is found at position 0, so rows that need none pass here.
    EXPECT_NE(full.find(r.header), std::string::npos);
    EXPECT_NE(full.find("Connection: close\r\n"), std::string::npos);
    // The length names the body that follows the head exactly.
    const size_t body = full.find("\r\n\r\n") + 4;
    // 16 is the length of "Content-Length: ", which puts the index on the first digit; stoul()
    // then stops at the carriage return.
    const size_t length_at = full.find("Content-Length: ") + 16;
    EXPECT_EQ(std::stoul(full.substr(length_at)), full.size() - body);
    // With the flag set, only the head is returned, yet its Content-Length still gives the size of
    // the body left out, as an answer to HEAD does.
    EXPECT_EQ(error_response(r.status, true), full.substr(0, body));
  }
}

}  // namespace
}  // namespace tesmira
