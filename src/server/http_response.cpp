/*
 * Composes response heads and refusals as complete strings, without state. Refusals are looked up
 * by status in a table that gives the reason phrase and the body. Each response announces that the
 * connection closes.
 */
#include "server/http_response.h"

#include <iterator>

namespace tesmira {

namespace {

struct StatusText {
  int status;
  const char* reason;
  const char* body;  // what the refused viewer reads
};

// The last entry doubles as the answer for a status not listed, so 500 must stay at the end.
constexpr StatusText kStatusTexts[] = {
    {400, "Bad Request", "The request could not be read."},
    {403, "Forbidden", "This address may not connect."},
    {404, "Not Found", "Nothing is served at this path; the stream is at /."},
    {405, "Method Not Allowed", "Only GET and HEAD are served."},
    {408, "Request Timeout", "The request did not come in time."},
    {503, "Service Unavailable", "This cannot be served now; try again later."},
    {500, "Internal Server Error", "The request could not be served."},
};

const StatusText& text_of(int status) {
  for (const StatusText& t : kStatusTexts) {
    if (t.status == status) return t;
  }
  return kStatusTexts[std::size(kStatusTexts) - 1];
}

}  // namespace

// No Content-Length is given, as the stream has no length known beforehand; the closing of the
// connection marks its end.
std::string stream_response_head() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: video/mp2t\r\n"
         "Cache-Control: no-cache\r\n"
         "Connection: close\r\n"
         "\r\n";
}

std::string document_response_head(std::string_view content_type, size_t length) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
  head.append(content_type);
  head += "\r\nContent-Length: " + std::to_string(length) +
          "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  return head;
}

// The status line uses the entry found, not the argument, so an unlisted 418 goes out as 500
// throughout.
std::string error_response(int status, bool head_only) {
  const StatusText& t = text_of(status);
  const std::string body = std::string(t.body) + "\n";
  std::string out = "HTTP/1.1 " + std::to_string(t.status) + " " + t.reason + "\r\n";
  if (t.status == 405) out += "Allow: GET, HEAD\r\n";
  if (t.status == 503) out += "Retry-After: " + std::to_string(kRetryAfter_s) + "\r\n";
  // The length counts the body with its line feed (30 for a 405) and is stated even when
  // `head_only` leaves the body out, as HTTP allows for HEAD.
  out +=
      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  if (!head_only) out += body;
  return out;
}

}  // namespace tesmira
