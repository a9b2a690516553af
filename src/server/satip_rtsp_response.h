// The answers of the RTSP port to a SAT>IP client: the status line and the
// headers a request's answer carries, with an optional body. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/satip_rtsp_request.h"
#include "server/satip_sessions.h"

namespace tesmira {

// What one answer says; empty or 0 fields are left out.
struct RtspResponse {
  int status = 200;
  std::string cseq;     // echoed from the request
  std::string session;  // written with ";timeout=" and timeout_s
  int timeout_s = kSatipSessionTimeout_s;
  int stream_id = 0;            // com.ses.streamID
  std::string transport;        // the Transport header's value
  bool public_methods = false;  // the Public header (the answer to OPTIONS)
  std::string content_base;     // with a body: its base URI
  std::string content_type;     // with a body: its type ("application/sdp")
  std::string check_syntax;     // a 400 for a bad query: the parameter at fault
  std::string body;
};

// The answer's bytes: "RTSP/1.0 <status> <reason>", the headers, an empty
// line and the body (with its Content-Length).
std::string write_rtsp_response(const RtspResponse& response);

// The reason phrase of an RTSP status ("Session Not Found" for 454);
// "Error" for a status it does not know.
std::string_view rtsp_reason(int status);

// The Transport header of an answer to SETUP: the client's choice as it
// will be served, with where the stream goes and comes from.
//   udp: "RTP/AVP;unicast;destination=<ip>;client_port=a-b;server_port=c-d"
//   tcp: "RTP/AVP/TCP;interleaved=a-b"
std::string write_rtsp_transport(const RtspTransport& transport, std::string_view destination,
                                 uint16_t server_rtp_port);

// The methods the port serves, as the Public header lists them.
inline constexpr std::string_view kRtspPublicMethods =
    "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER";

}  // namespace tesmira
