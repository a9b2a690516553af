// The reader of a viewer's HTTP request head: the request line and the
// headers, taken as they arrive, judged within a byte and a time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "server/stream_path.h"

namespace tesmira {

// Longest request head taken (request line, headers and the empty line
// that ends them), in bytes.
inline constexpr size_t kMaxRequestHeadBytes = 8192;

enum class HttpMethod { get, head };

// What a path on the HTTP port serves.
enum class HttpRoute {
  stream,       // the stream, as `choice` says: "/", "/pids/...", "/service/N", ...
  status_json,  // "/status.json": the status, as JSON
  metrics,      // "/metrics": the metrics, in the text format
};

// A request whose head was read whole and that is served.
struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  HttpRoute route = HttpRoute::stream;
  std::string target;  // as sent
  std::string path;    // the target's path, without a scheme, host or query
  std::string query;   // after the '?', without it; empty when none
  std::string host;    // the first Host header's value; empty when none
  PathChoice choice;   // what the path and the query ask for
};

enum class RequestState {
  reading,   // the head is not whole yet
  complete,  // request() holds it
  failed,    // status() says how to answer
};

// One connection's request head. Pure: the time is given with every call.
// One thread at a time; no lock.
class RequestReader {
 public:
  // The connection was taken at `start_ms`; the head must be whole within
  // kRequestHeadWait_ms of it.
  explicit RequestReader(int64_t start_ms);

  // Takes bytes that arrived at `now_ms` and gives the state after them.
  // Once the state is complete or failed, further bytes change nothing
  // (bytes after the head, such as a body, are never read).
  RequestState take(std::span<const uint8_t> bytes, int64_t now_ms);

  // The state at `now_ms` with no new bytes: failed (408) once the wait for
  // the head has run out.
  RequestState poll(int64_t now_ms);

  // The peer ended its stream before the head was whole: failed, with 400,
  // or with 0 (nothing to answer) when it sent nothing at all.
  RequestState end_of_stream();

  RequestState state() const { return state_; }

  // For failed: the status to answer with (400, 404, 405, 408), or 0 for
  // none.
  int status() const { return status_; }

  // For failed with 400: what in the path or query could not be read, when
  // that was the fault ("pids item 2 (9000) is above 8191"); "" else.
  const std::string& reason() const { return reason_; }

  // For complete: the request.
  const HttpRequest& request() const { return request_; }

  // When the wait for the head runs out.
  int64_t deadline_ms() const { return deadline_ms_; }

 private:
  RequestState fail(int status);
  // Judges the lines that are whole from scan_; the state after them.
  RequestState read_lines();
  RequestState read_request_line(std::string_view line);
  RequestState read_header(std::string_view line);
  RequestState finish();

  int64_t deadline_ms_;
  RequestState state_ = RequestState::reading;
  int status_ = 0;
  std::string head_;  // the bytes taken so far
  size_t scan_ = 0;   // where the first line not yet judged begins
  bool have_request_line_ = false;
  bool have_host_ = false;
  bool method_allowed_ = false;
  std::string reason_;
  HttpRequest request_;
};

// The route of what a path asks for; false when nothing is served there
// (or it cannot be read). Pure.
bool route_of(const PathChoice& choice, HttpRoute& route);

}  // namespace tesmira
