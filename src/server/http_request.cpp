#include "server/http_request.h"

#include <algorithm>
#include <string_view>

#include "timing.h"

namespace tesmira {

namespace {

// The characters of a method or a header name.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Visible ASCII: what a request target is made of.
bool is_visible(char c) { return c > 0x20 && c < 0x7F; }

// A header value's bytes: visible ASCII, space, tab, and bytes above ASCII.
bool is_value_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A request line that is still arriving can only become valid while its
// bytes are printable ASCII; anything else (a TLS handshake, binary noise)
// is refused at once instead of after the whole wait.
bool can_begin_request_line(std::string_view partial) {
  return std::all_of(partial.begin(), partial.end(),
                     [](char c) { return c == '\r' || c == ' ' || is_visible(c); });
}

}  // namespace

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
  const size_t taken = std::min(room, bytes.size());
  head_.append(reinterpret_cast<const char*>(bytes.data()), taken);
  read_lines();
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
    const size_t end = head_.find('\n', scan_);
    if (end == std::string::npos) {
      if (!have_request_line_ && !can_begin_request_line(std::string_view(head_).substr(scan_))) {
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
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return fail(400);
  }
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_token(method) || target.empty() ||
      !std::all_of(target.begin(), target.end(), is_visible)) {
    return fail(400);
  }
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return fail(400);

  request_.target = std::string(target);
  // The absolute form that proxies send: the path follows the host.
  std::string_view rest = target;
  if (rest.size() > 7 && equals_ignoring_case(rest.substr(0, 7), "http://")) {
    const size_t slash = rest.find('/', 7);
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  if (rest.front() != '/') return fail(400);
  const size_t question = rest.find('?');
  request_.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) request_.query = std::string(rest.substr(question + 1));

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
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return fail(400);
  const std::string_view value = line.substr(colon + 1);
  if (!std::all_of(value.begin(), value.end(), is_value_char)) return fail(400);
  if (!have_host_ && equals_ignoring_case(line.substr(0, colon), "Host")) {
    have_host_ = true;
    request_.host = std::string(trim_blanks(value));
  }
  return state_;
}

RequestState RequestReader::finish() {
  // A whole request that is well formed: the method, then the path, judged.
  if (!method_allowed_) return fail(405);
  request_.choice = read_path(request_.path, request_.query);
  if (request_.choice.kind == PathKind::bad) {
    reason_ = request_.choice.why;
    return fail(400);
  }
  if (!route_of(request_.choice, request_.route)) return fail(404);
  state_ = RequestState::complete;
  return state_;
}

}  // namespace tesmira
