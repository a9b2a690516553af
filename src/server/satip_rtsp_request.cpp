/*
 * Cuts a byte stream from an RTSP client into requests and parses their request line, headers and
 * body. take() stores bytes, next() passes over interleaved frames and then tries to read one
 * request, and end_of_stream() does the same once no more bytes will come. Parsing can stop at any
 * line and resume later, since scan_, the head flags and body_length_ keep the place in data_. A
 * completed request stays in place until the following next() or end_of_stream() call drops it. A
 * failure is final: the three calls then do no more parsing.
 */
#include "server/satip_rtsp_request.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "server/request_text.h"

namespace tesmira {

namespace {

struct MethodName {
  RtspMethod method;
  std::string_view name;
};

// Used both to recognise a method and to name it. RtspMethod::other has no entry, so
// rtsp_method_name gives an empty text for it.
constexpr std::array<MethodName, 6> kMethods = {{
    {RtspMethod::options, "OPTIONS"},
    {RtspMethod::describe, "DESCRIBE"},
    {RtspMethod::setup, "SETUP"},
    {RtspMethod::play, "PLAY"},
    {RtspMethod::teardown, "TEARDOWN"},
    {RtspMethod::get_parameter, "GET_PARAMETER"},
}};

// "a-b" or "a" (then b is a + 1), each within [low, high].
bool read_pair(std::string_view text, uint32_t low, uint32_t high, uint32_t& a, uint32_t& b) {
  const size_t dash = text.find('-');
  if (!text_read_decimal(text.substr(0, dash), a) || a < low || a > high) return false;
  if (dash == std::string_view::npos) {
    b = a + 1;
    // A lone "5000" means 5000 and 5001, but a lone 65535 is refused for ports, as its partner
    // would be 65536.
    return b <= high;
  }
  return text_read_decimal(text.substr(dash + 1), b) && b >= low && b <= high;
}

// The value of a "name=value" parameter when its name is `name`.
bool parameter_value(std::string_view parameter, std::string_view name, std::string_view& value) {
  const size_t eq = parameter.find('=');
  if (eq == std::string_view::npos ||
      !text_equals_ignoring_case(text_trim(parameter.substr(0, eq)), name)) {
    return false;
  }
  value = text_trim(parameter.substr(eq + 1));
  return true;
}

// One choice of a Transport header; unsupported when it cannot be served.
RtspTransport read_choice(std::string_view choice) {
  RtspTransport t;
  // Set first so that the early returns below report the choice as unsupported.
  t.kind = RtspTransport::Kind::unsupported;
  size_t at = choice.find(';');
  const std::string_view spec = text_trim(choice.substr(0, at));
  bool tcp = false;
  if (text_equals_ignoring_case(spec, "RTP/AVP/TCP")) {
    tcp = true;
  } else if (!text_equals_ignoring_case(spec, "RTP/AVP") &&
             !text_equals_ignoring_case(spec, "RTP/AVP/UDP")) {
    return t;
  }
  bool multicast = false;
  bool have_ports = false;
  // at stands on the ';' before the next parameter and becomes npos after the last one, which ends
  // the loop.
  while (at != std::string_view::npos) {
    const size_t end = choice.find(';', at + 1);
    const std::string_view parameter =
        text_trim(choice.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
    at = end;
    std::string_view value;
    uint32_t a = 0;
    uint32_t b = 0;
    if (text_equals_ignoring_case(parameter, "multicast")) {
      multicast = true;
    } else if (parameter_value(parameter, "client_port", value)) {
      if (!read_pair(value, 1, 65535, a, b)) return t;
      t.rtp_port = static_cast<uint16_t>(a);
      t.rtcp_port = static_cast<uint16_t>(b);
      have_ports = true;
    } else if (parameter_value(parameter, "interleaved", value)) {
      if (!read_pair(value, 0, 255, a, b)) return t;
      t.rtp_channel = static_cast<uint8_t>(a);
      t.rtcp_channel = static_cast<uint8_t>(b);
    }
    // Anything else (unicast, destination, ttl, mode) changes nothing here.
  }
  // TCP is decided first, so multicast or client_port beside it has no effect, and the ports are
  // cleared. RTP/AVP with neither multicast nor client_port stays unsupported.
  if (tcp) {
    t.rtp_port = 0;
    t.rtcp_port = 0;
    t.kind = RtspTransport::Kind::tcp;
  } else if (multicast) {
    // Starts afresh so that ports or channels read on the way are not passed on.
    t = RtspTransport{};
    t.kind = RtspTransport::Kind::multicast;
  } else if (have_ports) {
    t.rtp_channel = 0;
    t.rtcp_channel = 1;
    t.kind = RtspTransport::Kind::udp;
  }
  return t;
}

}  // namespace

// The choices are tried in the client's order and the first UDP or TCP one wins:
// "RTP/AVP;multicast,RTP/AVP/TCP" gives TCP. Multicast is only remembered, so that the result can
// tell it from unsupported when nothing else fits.
RtspTransport read_rtsp_transport(std::string_view value) {
  bool multicast = false;
  size_t at = 0;
  while (at <= value.size()) {
    const size_t comma = value.find(',', at);
    const RtspTransport t =
        read_choice(value.substr(at, comma == std::string_view::npos ? comma : comma - at));
    if (t.kind == RtspTransport::Kind::udp || t.kind == RtspTransport::Kind::tcp) return t;
    multicast = multicast || t.kind == RtspTransport::Kind::multicast;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  RtspTransport none;
  none.kind = multicast ? RtspTransport::Kind::multicast : RtspTransport::Kind::unsupported;
  return none;
}

std::string_view rtsp_method_name(RtspMethod method) {
  for (const auto& m : kMethods) {
    if (m.method == method) return m.name;
  }
  return "";
}

// Nothing here leaves the failed state again; forget_request() runs only from the complete state.
RtspState RtspReader::fail(int status) {
  state_ = RtspState::failed;
  status_ = status;
  return state_;
}

void RtspReader::take(std::span<const uint8_t> bytes, int64_t now_ms) {
  // Stored before anything else, because pass_over_frames() may take it as the start time of a
  // request.
  last_take_ms_ = now_ms;
  if (state_ == RtspState::failed || state_ == RtspState::closed) return;
  const char* from = reinterpret_cast<const char*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    // Taking no more than room keeps data_ within the limit, so this subtraction does not wrap.
    const size_t room = kMaxRtspPendingBytes - data_.size();
    const size_t taken = std::min(room, left);
    data_.append(from, taken);
    from += taken;
    left -= taken;
    // Between requests, interleaved frames make room as they are passed over.
    if (left == 0 || state_ != RtspState::reading || begun_) break;
    const size_t before = data_.size();
    pass_over_frames();
    // Nothing was freed, so another round would find no more room and the loop would not end.
    if (data_.size() == before) break;
  }
  // The rest is dropped. next() still hands out requests that are whole in data_ and answers 400
  // once it finds none.
  if (left > 0) overflow_ = true;
}

// Returns true with the first byte of a request at the front of data_, false when more bytes are
// needed.
bool RtspReader::pass_over_frames() {
  while (true) {
    // A frame may be longer than what has arrived; the remainder is counted here and taken off
    // later calls' bytes.
    if (frame_left_ > 0) {
      const size_t n = std::min(frame_left_, data_.size());
      data_.erase(0, n);
      frame_left_ -= n;
      if (frame_left_ > 0) return false;
      continue;
    }
    // Line ends between requests are skipped, so blank lines before a request line do no harm.
    const size_t start = data_.find_first_not_of("\r\n");
    if (start == std::string::npos) {
      data_.clear();
      return false;
    }
    data_.erase(0, start);
    if (data_[0] == '$') {
      if (data_.size() < 4) return false;
      // The header is '$', a channel byte and the length with its high byte first: 0x01 0x02 is 1
      // * 256 + 2 = 258 bytes to pass over.
      frame_left_ = static_cast<size_t>(static_cast<unsigned char>(data_[2])) << 8 |
                    static_cast<unsigned char>(data_[3]);
      data_.erase(0, 4);
      ++frames_passed_;
      continue;
    }
    begun_ = true;
    // The wait for the whole request counts from the latest arrival of bytes, not from the call
    // that noticed them.
    begun_ms_ = last_take_ms_;
    return true;
  }
}

void RtspReader::forget_request() {
  // Only the finished request goes; bytes of a following one stay. frame_left_ and overflow_ are
  // not reset, as they belong to the stream and not to a request.
  data_.erase(0, consumed_);
  consumed_ = 0;
  begun_ = false;
  scan_ = 0;
  have_request_line_ = false;
  head_done_ = false;
  have_cseq_ = false;
  body_length_ = 0;
  request_ = RtspRequest{};
  state_ = RtspState::reading;
}

RtspState RtspReader::next(int64_t now_ms) {
  if (state_ == RtspState::failed || state_ == RtspState::closed) return state_;
  if (state_ == RtspState::complete) forget_request();
  if (!begun_ && !pass_over_frames()) {
    if (overflow_) return fail(400);
    return state_;
  }
  // Reading comes before the overflow and time checks, so a request that is already whole is
  // delivered even when it is late.
  if (read() != RtspState::reading) return state_;
  if (overflow_) return fail(400);
  if (now_ms >= begun_ms_ + kRtspRequestWait_ms) return fail(408);
  return state_;
}

RtspState RtspReader::end_of_stream() {
  if (state_ == RtspState::failed || state_ == RtspState::closed) return state_;
  if (state_ == RtspState::complete) forget_request();
  if (!begun_ && !pass_over_frames()) {
    // Ending between requests, even inside a frame, is a normal close. Ending inside a request is
    // a 400 further down.
    state_ = RtspState::closed;
    return state_;
  }
  if (read() != RtspState::reading) return state_;
  return fail(400);
}

RtspState RtspReader::read() {
  while (!head_done_) {
    const size_t end = data_.find('\n', scan_);
    if (end == std::string::npos || end >= kMaxRtspRequestBytes) {
      // An unfinished first line is already judged, so that bytes which cannot start a request
      // fail without waiting for a line end.
      if (!have_request_line_ &&
          !text_can_begin_request_line(std::string_view(data_).substr(scan_))) {
        return fail(400);
      }
      if (data_.size() >= kMaxRtspRequestBytes) return fail(400);
      return state_;
    }
    std::string_view line = std::string_view(data_).substr(scan_, end - scan_);
    scan_ = end + 1;
    // A line ends with CR LF or a bare LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!have_request_line_) {
      read_request_line(line);
    } else if (line.empty()) {
      head_done_ = true;
      // The head ends at the empty line. CSeq is required by then, and head and body together must
      // fit the limit.
      if (!have_cseq_ || scan_ + body_length_ > kMaxRtspRequestBytes) return fail(400);
    } else {
      read_header(line);
    }
    // The line readers report failure through state_, so it is checked after each line.
    if (state_ == RtspState::failed) return state_;
  }
  // With head_done_ set, a later call skips the loop and comes straight here to see whether the
  // body has arrived.
  if (data_.size() < scan_ + body_length_) return state_;
  request_.body = data_.substr(scan_, body_length_);
  consumed_ = scan_ + body_length_;
  state_ = RtspState::complete;
  return state_;
}

RtspState RtspReader::read_request_line(std::string_view line) {
  have_request_line_ = true;
  // Judged as it was while arriving, whatever its version says.
  if (!text_can_begin_request_line(line)) return fail(400);
  std::string_view method;
  std::string_view uri;
  std::string_view version;
  if (!text_split_request_line(line, method, uri, version)) return fail(400);
  if (!text_is_token(method) || uri.empty() ||
      !std::all_of(uri.begin(), uri.end(), text_is_visible)) {
    return fail(400);
  }
  // Another RTSP version, such as "RTSP/2.0", gets 505; a different protocol, such as "HTTP/1.1",
  // gets 400.
  if (version != "RTSP/1.0") return fail(version.substr(0, 5) == "RTSP/" ? 505 : 400);

  request_.method_name = std::string(method);
  const auto known = std::find_if(kMethods.begin(), kMethods.end(),
                                  [&](const MethodName& m) { return m.name == method; });
  // The comparison minds case, so "play" is other. An unknown method does not fail the request;
  // its name is kept for the caller.
  request_.method = known == kMethods.end() ? RtspMethod::other : known->method;
  request_.uri = std::string(uri);

  std::string_view rest = uri;
  if (rest == "*") {
    request_.path = request_.uri;
    return state_;
  }
  if (rest.size() >= 7 && text_equals_ignoring_case(rest.substr(0, 7), "rtsp://")) {
    const size_t start = rest.find_first_of("/?", 7);
    rest = start == std::string_view::npos ? std::string_view("/") : rest.substr(start);
  }
  const size_t question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  if (question != std::string_view::npos) request_.query = std::string(rest.substr(question + 1));
  // "rtsp://box?src=1": the root, with a query.
  if (path.empty()) path = "/";
  if (path.front() != '/') return fail(400);
  request_.path = std::string(path);
  uint32_t id = 0;
  // The root is 0, "/stream=7" is 7, and other paths, "/stream=0" among them, are -1 without
  // failing the request.
  if (path == "/") {
    request_.stream_id = 0;
  } else if (path.substr(0, 8) == "/stream=" && text_read_decimal(path.substr(8), id) && id >= 1 &&
             id <= 65535) {
    request_.stream_id = static_cast<int>(id);
  } else {
    request_.stream_id = -1;
  }
  return state_;
}

RtspState RtspReader::read_header(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !text_is_token(line.substr(0, colon))) return fail(400);
  const std::string_view name = line.substr(0, colon);
  const std::string_view raw = line.substr(colon + 1);
  if (!std::all_of(raw.begin(), raw.end(), text_is_value_char)) return fail(400);
  const std::string_view value = text_trim(raw);
  uint32_t number = 0;
  if (text_equals_ignoring_case(name, "CSeq")) {
    // The first CSeq stands; a repeated one is ignored without being read.
    if (have_cseq_) return state_;
    if (!text_read_decimal(value, number)) return fail(400);
    have_cseq_ = true;
    request_.cseq = std::string(value);
  } else if (text_equals_ignoring_case(name, "Session")) {
    // Parameters after the id are cut off: "abc;timeout=60" gives "abc".
    const std::string_view id = text_trim(value.substr(0, value.find(';')));
    if (id.empty() || !std::all_of(id.begin(), id.end(), text_is_visible)) return fail(400);
    if (request_.session.empty()) request_.session = std::string(id);
  } else if (text_equals_ignoring_case(name, "Transport")) {
    // read_rtsp_transport never returns none, so none means no Transport header was read yet, and
    // the first one stands.
    if (request_.transport.kind == RtspTransport::Kind::none) {
      request_.transport = read_rtsp_transport(value);
    }
  } else if (text_equals_ignoring_case(name, "Content-Length")) {
    if (!text_read_decimal(value, number) || number > kMaxRtspRequestBytes) return fail(400);
    body_length_ = number;
  }
  return state_;
}

}  // namespace tesmira
