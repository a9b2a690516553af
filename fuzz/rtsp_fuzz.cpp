// The request reader of the SAT>IP RTSP port on any bytes, taken in pieces
// of sizes the input chooses, and the query reader on the queries of the
// requests it reads. The first byte is the piece size (0 means 1); the rest
// is what the client sends. Checks that the pieces give the requests that
// the bytes given at once give, that a failure has one of the answers the
// port sends, that a request read is well formed, that a request still
// arriving runs out of time, and that a query is read or its bad parameter
// named.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_quiet.h"
#include "server/satip_query.h"
#include "server/satip_rtsp_request.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

using tesmira::RtspReader;
using tesmira::RtspRequest;
using tesmira::RtspState;

bool same(const RtspRequest& x, const RtspRequest& y) {
  return x.method == y.method && x.method_name == y.method_name && x.uri == y.uri &&
         x.path == y.path && x.query == y.query && x.stream_id == y.stream_id && x.cseq == y.cseq &&
         x.session == y.session && x.transport == y.transport && x.body == y.body;
}

void check_request(const RtspRequest& r) {
  check(!r.cseq.empty() && r.cseq.size() <= 9 &&
        std::all_of(r.cseq.begin(), r.cseq.end(), [](char c) { return c >= '0' && c <= '9'; }));
  const std::string_view name = tesmira::rtsp_method_name(r.method);
  check(r.method == tesmira::RtspMethod::other ? name.empty() : name == r.method_name);
  check(r.path == "*" || (!r.path.empty() && r.path.front() == '/'));
  check(r.stream_id >= -1 && r.stream_id <= 65535);
  check(r.stream_id != 0 || r.path == "/" || r.path == "*");
  check(r.uri.size() < tesmira::kMaxRtspRequestBytes &&
        r.body.size() <= tesmira::kMaxRtspRequestBytes);
  check(r.session.find(';') == std::string::npos);

  tesmira::SatipQuery q;
  std::string bad;
  if (tesmira::read_satip_query(r.query, q, bad)) {
    check(bad.empty());
    for (const std::vector<uint16_t>* list : {&q.pids.list, &q.addpids, &q.delpids}) {
      check(std::is_sorted(list->begin(), list->end()) &&
            std::adjacent_find(list->begin(), list->end()) == list->end());
      check(list->empty() || list->back() <= tesmira::kSatipMaxPid);
    }
    check(!q.pids.all || q.pids.list.empty());
    check(q.tuning.frequency_kHz >= 0 && q.tuning.frequency_kHz <= tesmira::kSatipMaxFrequency_kHz);
  } else {
    constexpr std::array<std::string_view, 13> kNames = {"src",  "fe",      "freq",   "pol", "ro",
                                                         "msys", "mtype",   "plts",   "sr",  "fec",
                                                         "pids", "addpids", "delpids"};
    check(std::find(kNames.begin(), kNames.end(), bad) != kNames.end());
  }
}

// Reads what the reader has whole, and keeps it.
void drain(RtspReader& reader, std::vector<RtspRequest>& seen) {
  while (reader.next(0) == RtspState::complete) {
    check_request(reader.request());
    seen.push_back(reader.request());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tesmira::fuzz::quiet_log();
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  RtspReader whole;
  std::vector<RtspRequest> whole_seen;
  whole.take(bytes, 0);
  drain(whole, whole_seen);

  RtspReader pieces;
  std::vector<RtspRequest> pieces_seen;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pieces.take(bytes.subspan(at, std::min(piece, bytes.size() - at)), 0);
    drain(pieces, pieces_seen);
  }

  // Beyond what is kept ahead, given at once they overflow and in pieces
  // they need not.
  if (bytes.size() <= tesmira::kMaxRtspPendingBytes) {
    check(whole.state() == pieces.state() && whole.status() == pieces.status());
    check(whole_seen.size() == pieces_seen.size());
    for (std::size_t i = 0; i < whole_seen.size(); ++i) {
      check(same(whole_seen[i], pieces_seen[i]));
    }
  }

  switch (pieces.state()) {
    case RtspState::failed:
      // No time passes here: never 408.
      check(pieces.status() == 400 || pieces.status() == 505);
      check(pieces.next(1'000'000) == RtspState::failed);
      break;
    case RtspState::reading: {
      const int64_t deadline = pieces.deadline_ms();
      const RtspState ended = whole.end_of_stream();
      check(ended == RtspState::closed ||
            (ended == RtspState::failed && (whole.status() == 400 || whole.status() == 505)));
      if (deadline > 0) {
        check(pieces.next(deadline) == RtspState::failed && pieces.status() == 408);
      } else {
        check(pieces.next(1'000'000) == RtspState::reading);
      }
      break;
    }
    case RtspState::complete:
    case RtspState::closed:
      // drain() reads until neither.
      check(false);
      break;
  }
  return 0;
}
