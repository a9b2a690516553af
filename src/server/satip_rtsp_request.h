// The reader of the requests on a SAT>IP client's RTSP connection: one
// request after another (request line, headers, a body of Content-Length
// bytes), with the client's interleaved RTP and RTCP frames between them
// passed over, each request judged within a byte and a time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tesmira {

// Longest request taken (request line, headers, the empty line and the
// body), in bytes.
inline constexpr size_t kMaxRtspRequestBytes = 8192;
// Most bytes kept that no request has used yet (what a client sends ahead),
// in bytes.
inline constexpr size_t kMaxRtspPendingBytes = 2 * kMaxRtspRequestBytes;
// How long a request that has begun may take to arrive whole, in ms.
inline constexpr int64_t kRtspRequestWait_ms = 5000;

enum class RtspMethod { options, describe, setup, play, teardown, get_parameter, other };

// A Transport header, judged: the first of its choices that can be served.
struct RtspTransport {
  enum class Kind {
    none,         // no Transport header
    udp,          // RTP/AVP;unicast;client_port=a-b
    tcp,          // RTP/AVP/TCP;interleaved=a-b
    multicast,    // RTP/AVP;multicast
    unsupported,  // nothing that can be served, or no sense made of it
  };
  Kind kind = Kind::none;
  uint16_t rtp_port = 0;  // udp: the client's ports
  uint16_t rtcp_port = 0;
  uint8_t rtp_channel = 0;  // tcp: the interleaved channels
  uint8_t rtcp_channel = 1;

  bool operator==(const RtspTransport&) const = default;
};

// A request read whole.
struct RtspRequest {
  RtspMethod method = RtspMethod::other;
  std::string method_name;  // as sent
  std::string uri;          // as sent
  std::string path;         // the URI's path, without a scheme, host or query ("*" stays "*")
  std::string query;        // after the '?', without it; empty when none
  // 0 for "/" and "*", N for "/stream=N" (1 to 65535), -1 for any other path.
  int stream_id = 0;
  std::string cseq;     // the CSeq header's digits
  std::string session;  // the Session header's id, without its parameters; empty when none
  RtspTransport transport;
  std::string body;
};

enum class RtspState {
  reading,   // no request is whole yet
  complete,  // request() holds one
  failed,    // status() says how to answer; the connection then ends
  closed,    // the peer ended its stream between requests
};

// One connection's requests. Pure: the time is given with every call.
// The connection's thread; no lock.
class RtspReader {
 public:
  // Takes bytes that arrived at `now_ms`. What a request does not use is
  // kept for the next; beyond kMaxRtspPendingBytes kept, the next call to
  // next() fails with 400.
  void take(std::span<const uint8_t> bytes, int64_t now_ms);

  // The next request at `now_ms`: complete (request() holds it until the
  // next call), reading, or failed (sticky; 400, 408 or 505). A request
  // begun kRtspRequestWait_ms before and not whole fails with 408.
  RtspState next(int64_t now_ms);

  // The peer ended its stream: closed when no request had begun, else
  // failed with 400. Sticky.
  RtspState end_of_stream();

  RtspState state() const { return state_; }
  int status() const { return status_; }
  const RtspRequest& request() const { return request_; }
  // For failed: the CSeq of the request that failed, when it was read.
  const std::string& failed_cseq() const { return request_.cseq; }
  // The client's interleaved frames passed over so far.
  uint64_t frames_passed() const { return frames_passed_; }
  // When the request that has begun runs out of time; 0 when none has.
  int64_t deadline_ms() const { return begun_ ? begun_ms_ + kRtspRequestWait_ms : 0; }

 private:
  RtspState fail(int status);
  // Drops empty lines and interleaved frames before a request; false while
  // a frame's header is still arriving.
  bool pass_over_frames();
  // Judges what has arrived of the current request.
  RtspState read();
  RtspState read_request_line(std::string_view line);
  RtspState read_header(std::string_view line);
  // Starts over after a complete request, on the bytes after it.
  void forget_request();

  RtspState state_ = RtspState::reading;
  int status_ = 0;
  std::string data_;       // bytes taken and not yet used
  bool overflow_ = false;  // bytes were refused for want of room
  size_t frame_left_ = 0;  // bytes of an interleaved frame still to pass over
  uint64_t frames_passed_ = 0;
  bool begun_ = false;  // a request's first byte has arrived
  int64_t begun_ms_ = 0;
  int64_t last_take_ms_ = 0;
  size_t scan_ = 0;  // where the first line not yet judged begins
  bool have_request_line_ = false;
  bool head_done_ = false;
  bool have_cseq_ = false;
  size_t body_length_ = 0;
  size_t consumed_ = 0;  // for complete: the request's bytes at data_'s start
  RtspRequest request_;
};

// The choices of a Transport header's value, judged. Pure.
RtspTransport read_rtsp_transport(std::string_view value);

// The name of a method, as a request line writes it. Pure.
std::string_view rtsp_method_name(RtspMethod method);

}  // namespace tesmira
