/*
 * Reads a request head piece by piece. Bytes are appended to one buffer, whole lines are judged
 * from a saved offset, and the empty line after the headers leads to the final verdict on method
 * and path. The state leaves reading once and then stays, so callers may go on calling after a
 * result. Each failure goes through one function that sets state and status together.
 */
#include "server/http_request.h"

#include <algorithm>
#include <string_view>

#include "server/request_text.h"
#include "timing.h"

namespace tesmira {

// On false `route` is left untouched. A path kind without a case of its own counts as a stream, so
// a new kind that is not one needs its own case.
bool route_of(const PathChoice& choice, HttpRoute& route) {
  switch (choice.kind) {
    case PathKind::status_json:
      route = HttpRoute::status_json;
      return true;
    case PathKind::metrics:
      route = HttpRoute::metrics;
      return true;
    case PathKind::unknown:
    case PathKind::bad:
      return false;
    default:
      route = HttpRoute::stream;
      return true;
  }
}

// The deadline is fixed here and arriving bytes do not extend it, so a peer that sends slowly
// gains no time.
RequestReader::RequestReader(int64_t start_ms)
    : deadline_ms_(start_ms + timing::kRequestHeadWait_ms) {}

RequestState RequestReader::fail(int status) {
  state_ = RequestState::failed;
  status_ = status;
  return state_;
}

RequestState RequestReader::take(std::span<const uint8_t> bytes, int64_t now_ms) {
  if (state_ != RequestState::reading) return state_;
  if (now_ms >= deadline_ms_) return fail(408);
  // Never more than the limit is kept: a head that has not ended by then
  // is refused whatever follows.
  const size_t room = kMaxRequestHeadBytes - head_.size();
  // With 8000 bytes held and 500 arriving, 192 are taken. `room` cannot wrap, because a reader
  // still in the reading state holds fewer than the limit.
  const size_t taken = std::min(room, bytes.size());
  head_.append(reinterpret_cast<const char*>(bytes.data()), taken);
  read_lines();
  // Checked after the lines are read: a head that ends within the limit is complete even when more
  // bytes follow it.
  if (state_ == RequestState::reading && taken < bytes.size()) return fail(400);
  if (state_ == RequestState::reading && head_.size() >= kMaxRequestHeadBytes) return fail(400);
  return state_;
}

RequestState RequestReader::poll(int64_t now_ms) {
  if (state_ == RequestState::reading && now_ms >= deadline_ms_) return fail(408);
  return state_;
}

RequestState RequestReader::end_of_stream() {
  if (state_ != RequestState::reading) return state_;
  return fail(head_.empty() ? 0 : 400);
}

RequestState RequestReader::read_lines() {
  while (state_ == RequestState::reading) {
    // The search starts at the first unjudged line, so a line split over several calls is found
    // once its end arrives.
    const size_t end = head_.find('\n', scan_);
    if (end == std::string::npos) {
      // A partial first line is judged early, so a peer that speaks something else is refused
      // without waiting for a line end or the deadline.
      if (!have_request_line_ &&
          !text_can_begin_request_line(std::string_view(head_).substr(scan_))) {
        return fail(400);
      }
      return state_;
    }
    std::string_view line = std::string_view(head_).substr(scan_, end - scan_);
    scan_ = end + 1;
    // A line ends with CR LF or a bare LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!have_request_line_) {
      // Empty lines before the request line are passed over.
      if (!line.empty()) read_request_line(line);
    } else if (line.empty()) {
      return finish();
    } else {
      read_header(line);
    }
  }
  return state_;
}

RequestState RequestReader::read_request_line(std::string_view line) {
  have_request_line_ = true;
  std::string_view method;
  std::string_view target;
  std::string_view version;
  if (!text_split_request_line(line, method, target, version)) return fail(400);
  // The empty target needs its own test, since all_of holds for an empty range.
  if (!text_is_token(method) || target.empty() ||
      !std::all_of(target.begin(), target.end(), text_is_visible)) {
    return fail(400);
  }
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return fail(400);

  request_.target = std::string(target);
  // The absolute form that proxies send: the path follows the host.
  std::string_view rest = target;
  if (rest.size() > 7 && text_equals_ignoring_case(rest.substr(0, 7), "http://")) {
    const size_t slash = rest.find('/', 7);
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  // This refuses other forms such as "*", with 400 whatever the method.
  if (rest.front() != '/') return fail(400);
  const size_t question = rest.find('?');
  request_.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) request_.query = std::string(rest.substr(question + 1));

  // Another method is not refused yet: finish() answers 405 once the headers have been read, so a
  // malformed header still gives 400 first.
  if (method == "GET") {
    request_.method = HttpMethod::get;
    method_allowed_ = true;
  } else if (method == "HEAD") {
    request_.method = HttpMethod::head;
    method_allowed_ = true;
  }
  return state_;
}

RequestState RequestReader::read_header(std::string_view line) {
  const size_t colon = line.find(':');
  // A header's name is a token right before its colon; a line folded onto
  // the one before it (starting with a blank) is refused.
  if (colon == std::string_view::npos || !text_is_token(line.substr(0, colon))) return fail(400);
  const std::string_view value = line.substr(colon + 1);
  if (!std::all_of(value.begin(), value.end(), text_is_value_char)) return fail(400);
  // The flag, not an empty `host`, marks the first Host header, so an empty first value is not
  // replaced by a later one.
  if (!have_host_ && text_equals_ignoring_case(line.substr(0, colon), "Host")) {
    have_host_ = true;
    request_.host = std::string(text_trim(value));
  }
  return state_;
}

RequestState RequestReader::finish() {
  // A whole request that is well formed: the method, then the path, judged.
  if (!method_allowed_) return fail(405);
  request_.choice = read_path(request_.path, request_.query);
  if (request_.choice.kind == PathKind::bad) {
    // Set for this failure alone; the other 400s leave the reason empty.
    reason_ = request_.choice.why;
    return fail(400);
  }
  if (!route_of(request_.choice, request_.route)) return fail(404);
  state_ = RequestState::complete;
  return state_;
}

}  // namespace tesmira
