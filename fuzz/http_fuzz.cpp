// The request reader of the HTTP port on any bytes, taken in pieces of
// sizes the input chooses. The first byte is the piece size (0 means 1);
// the rest is what the peer sends. Checks that the pieces give what the
// bytes given at once give, that a judged head stays judged, that a failure
// has one of the answers the port sends, and that a complete request names a
// path that is served, with a method that is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_quiet.h"
#include "server/http_request.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool same(const tesmira::RequestReader& a, const tesmira::RequestReader& b) {
  if (a.state() != b.state()) return false;
  if (a.state() == tesmira::RequestState::failed) return a.status() == b.status();
  if (a.state() != tesmira::RequestState::complete) return true;
  const tesmira::HttpRequest& x = a.request();
  const tesmira::HttpRequest& y = b.request();
  return x.method == y.method && x.route == y.route && x.target == y.target && x.path == y.path &&
         x.query == y.query && x.host == y.host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::fuzz::quiet_log();
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  tesmira::RequestReader whole(0);
  whole.take(bytes, 0);

  tesmira::RequestReader pieces(0);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const tesmira::RequestState before = pieces.state();
    const tesmira::RequestState after =
        pieces.take(bytes.subspan(at, std::min(piece, bytes.size() - at)), 0);
    check(before == tesmira::RequestState::reading || after == before);
  }
  check(same(whole, pieces));

  switch (pieces.state()) {
    case tesmira::RequestState::failed: {
      const int s = pieces.status();
      check(s == 400 || s == 404 || s == 405);
      break;
    }
    case tesmira::RequestState::complete: {
      const tesmira::HttpRequest& r = pieces.request();
      tesmira::HttpRoute route{};
      check(tesmira::route_of(r.choice, route) && route == r.route);
      check(r.method == tesmira::HttpMethod::get || r.method == tesmira::HttpMethod::head);
      check(!r.target.empty() && r.target.size() < tesmira::kMaxRequestHeadBytes);
      break;
    }
    case tesmira::RequestState::reading:
      check(bytes.size() < tesmira::kMaxRequestHeadBytes);
      // The wait runs out; an end of stream is answered.
      check(pieces.poll(pieces.deadline_ms()) == tesmira::RequestState::failed &&
            pieces.status() == 408);
      check(whole.end_of_stream() == tesmira::RequestState::failed &&
            whole.status() == (bytes.empty() ? 0 : 400));
      break;
  }
  return 0;
}
